// A COM port that is a TCP link to a modem emulator's ip232 port.
//
// One stream carries both directions. We send data bytes as they are, a
// data byte 255 as 255 255, and DTR as 255 0 (low) or 255 1 (high). The
// emulator sends data the same way and its line state as 255 followed by a
// byte with DCD in bit 0 and RI in bit 1. Carrier is the last DCD state
// received; until one arrives it counts as present (a line handed over by
// the BBS is already connected), and the connection closing is carrier loss.
//
// VERIPORT_COMn=ip232:HOST:PORT connects to the emulator; ip232-fd:N takes
// the connected socket inherited as descriptor N.
#ifndef VERIPORT_PLATFORM_IP232_H
#define VERIPORT_PLATFORM_IP232_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/line/line.h"

namespace vp::ip232 {

// Connects (ip232:HOST:PORT), or takes the inherited socket (ip232-fd:N),
// and raises DTR. Null when the setting is malformed, the connection fails
// or the descriptor is not a connected stream socket.
line::Line *Open(std::string_view setting);

// What a purge keeps of output not yet sent, so that the stream stays
// whole and no DTR change is lost: the rest of a pair whose 255 has already
// gone (`midPair`), then the last DTR command among `unsent`. Writes at most
// 3 bytes to `kept`; returns how many.
std::size_t KeptOnPurge(const std::uint8_t *unsent, std::size_t n, bool midPair,
                        std::uint8_t *kept);

} // namespace vp::ip232

#endif

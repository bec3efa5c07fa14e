// What the lines over a TCP socket share (ip232, telnet): taking an
// inherited socket or connecting, and moving bytes without waiting.
#ifndef VERIPORT_PLATFORM_SOCKETLINE_H
#define VERIPORT_PLATFORM_SOCKETLINE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/line/line.h"

namespace vp::socketline {

// A decimal number of 1 to 9 digits; -1 otherwise.
long Number(std::string_view s);

// The inherited descriptor named by `number` when it is a connected stream
// socket; -1 otherwise.
int TakeInherited(std::string_view number);
// Connects to HOST:PORT (an IPv6 host in brackets) within a few seconds;
// -1 on failure.
int Connect(std::string_view where);

// A socket listening on [HOST:]PORT, the host 127.0.0.1 unless given (an
// IPv6 host in brackets); -1 on failure.
int Listen(std::string_view where);

// Waits for one caller on [HOST:]PORT (signals are acted on meanwhile) and
// stops listening; their socket, or -1.
int AcceptOne(std::string_view where);

// How bytes cross a socket line's descriptor (line::Ops): moved, 0 for
// none now, -1 when the connection is gone.
long Send(line::Port &p, const std::uint8_t *bytes, std::size_t n);
long Recv(line::Port &p, std::uint8_t *bytes, std::size_t n);
// Bytes the kernel has not sent yet; sent but unacknowledged ones have
// left, as bytes out of a UART have.
std::size_t Unsent(line::Port &p);

// A socket kind's table: its own operations, `kind`, and these transfers.
constexpr line::Ops OverSocket(line::Ops kind) {
  kind.Write = Send;
  kind.Read = Recv;
  kind.Unsent = Unsent;
  return kind;
}

} // namespace vp::socketline

#endif

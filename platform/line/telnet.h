// A COM port that is a telnet connection (RFC 854): how a BBS hands over a
// caller who came in by telnet.
//
// VERIPORT_COMn=telnet-fd:N takes the connected socket inherited as
// descriptor N; telnet-listen:[HOST:]PORT waits for one caller on that port
// (on 127.0.0.1 unless HOST is given) and then serves them the same way.
// At the start the door offers WILL ECHO, WILL SUPPRESS-GO-AHEAD and
// WILL/DO BINARY and refuses every other option; negotiation follows RFC
// 1143, so no option loops. Commands and subnegotiations never reach the
// door as keys; AYT is answered. A bare LF (line mode, nc) is Enter, and a
// client that refused our echo echoes for itself (PeerEchoes). Carrier is
// the connection being up (a
// close, a reset or keepalive finding the peer dead is carrier loss); a DTR
// drop shuts the connection down; at the end the door closes only its own
// descriptor, so a BBS that handed it over keeps the caller.
#ifndef VERIPORT_PLATFORM_TELNET_H
#define VERIPORT_PLATFORM_TELNET_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/line/line.h"

namespace vp::telnet {

// Null when the setting is malformed, the descriptor is not a connected
// stream socket, or no caller could be waited for on the port.
line::Line *Open(std::string_view setting);

} // namespace vp::telnet

#endif

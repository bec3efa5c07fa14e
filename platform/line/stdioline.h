// A COM port that is the door's own standard input and output: the BBS
// runs the door with the caller's connection there (it does telnet or ssh
// itself). Bytes pass as they are. The end of input, or a hang-up on it, is
// carrier loss; a DTR drop ends the connection. The local screen and
// keyboard then never use standard input and output.
#ifndef VERIPORT_PLATFORM_STDIOLINE_H
#define VERIPORT_PLATFORM_STDIOLINE_H

#include <string_view>

#include "platform/line/line.h"

namespace vp::stdioline {

line::Line *Open(std::string_view setting);

// True when a COM port is set to standard input and output, read from the
// environment (the console asks before the drop file names the port).
bool Claimed();

} // namespace vp::stdioline

#endif

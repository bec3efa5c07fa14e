// The session's rate: the drop file's or one pipe code 75 picks, programmed
// into the port and shown on the local screen as the connection line.
#ifndef VERIPORT_RUNTIME_CONNECTION_H
#define VERIPORT_RUNTIME_CONNECTION_H

#include <cstdint>

namespace vp {

// Code 0 is the drop file's rate, 1 to 8 the rates 300 to 38400.
void SetBaud(int code);
// SetBaud's code for `baud`; -1 for a rate it has no code for, which leaves
// the port as the driver set it.
int BaudCode(std::uint16_t baud);
void ShowConnection();

} // namespace vp

#endif

// The door's bare-letter parameters: N<node>, C, P, T, A.
#ifndef VERIPORT_DOOR_CMDLINE_H
#define VERIPORT_DOOR_CMDLINE_H

namespace vp {

// Sets Command.NodeNumber and the switches from argv[1..argc-1], showing a notice
// for each N parameter. True when an N parameter gave the node number.
bool ParseCommandLine(int argc, const char *const *argv);

} // namespace vp

#endif

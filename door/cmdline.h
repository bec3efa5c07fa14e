// The door's bare-letter parameters N<node>, C, P, T, A, and --dropfile.
#ifndef VERIPORT_DOOR_CMDLINE_H
#define VERIPORT_DOOR_CMDLINE_H

#include <string_view>

namespace vp {

// Sets Command.NodeNumber, the switches and Command.DropFile from
// argv[1..argc-1], showing a notice for each N parameter. True when an N
// parameter gave the node number. A --dropfile without a path that fits
// ends the program with exit code 1 after a notice.
bool ParseCommandLine(int argc, const char *const *argv);
// The path of the last --dropfile, empty when none is given; nothing is
// shown or checked.
std::string_view DropFileArgument(int argc, const char *const *argv);

} // namespace vp

#endif

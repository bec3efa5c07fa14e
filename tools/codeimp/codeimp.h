// codeimp: imports the 1-900 codes of CODES.TXT into the door's code files.
#ifndef VERIPORT_TOOLS_CODEIMP_CODEIMP_H
#define VERIPORT_TOOLS_CODEIMP_CODEIMP_H

namespace vp::tools {

// The whole program, as started with `argv`: ends through program::Halt
// (the exit code), or returns 0 after answering --help or --version.
int Codeimp(int argc, char **argv);

} // namespace vp::tools

#endif

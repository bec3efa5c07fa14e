// PHONELST: writes every user's phone number into a called-numbers file.
#ifndef VERIPORT_TOOLS_PHONELST_PHONELST_H
#define VERIPORT_TOOLS_PHONELST_PHONELST_H

namespace vp::tools {

// The whole program, as started with `argv`: ends through program::Halt
// (the exit code), or returns 0 after answering --help or --version.
int Phonelst(int argc, char **argv);

} // namespace vp::tools

#endif

// NAMESYNC: sets every user's name to the real name in capitals.
#ifndef VERIPORT_TOOLS_NAMESYNC_NAMESYNC_H
#define VERIPORT_TOOLS_NAMESYNC_NAMESYNC_H

namespace vp::tools {

// The whole program, as started with `argv`: ends through program::Halt
// (the exit code), or returns 0 after answering --help or --version.
int Namesync(int argc, char **argv);

} // namespace vp::tools

#endif

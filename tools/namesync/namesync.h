// NAMESYNC: sets every user's name to the real name in capitals.
#ifndef VERIPORT_TOOLS_NAMESYNC_NAMESYNC_H
#define VERIPORT_TOOLS_NAMESYNC_NAMESYNC_H

namespace vp::tools {

// How many records NAMESYNC converts under one exclusive lock, held for one
// read and one write of them: no longer than one record's lock, read, write
// and unlock takes (bench/namesynclock.cpp measures both).
constexpr long NamesyncChunkRecords = 3;

// The whole program, as started with `argv`: ends through program::Halt
// (the exit code), or returns 0 after answering --help or --version.
int Namesync(int argc, char **argv);

} // namespace vp::tools

#endif

// veriport --check: the sysop's look at an install before a caller comes.
#ifndef VERIPORT_DOOR_CHECK_H
#define VERIPORT_DOOR_CHECK_H

#include <string>
#include <string_view>

namespace vp {

// Reads VERIPORT.CFG in the current directory and every file it leads to,
// without starting a session and without writing to any file, and prints
// one line per finding on standard output, each beginning with its
// verdict: "ok", "WARN" (the door runs, but read the line) or "FAIL" (it
// cannot run as installed). The exit code: 0 when nothing failed, else 1.
// `dropFile`, when not empty, is the drop file the door is given with
// --dropfile: it is checked in place of the nodes' own.
int CheckInstall(std::string_view dropFile = {});

// What the check says of a file on the file system of this mount-table
// type and statfs magic number: a warning, or not.
struct FileSystemFinding {
  bool Warn = false;
  std::string Text;
};
FileSystemFinding JudgeFileSystem(const std::string &type, long magic);

} // namespace vp

#endif

// What the sysop's tools share: their start, their plain output and the
// BBS's user file they work on.
#ifndef VERIPORT_TOOLS_SHARED_TOOL_H
#define VERIPORT_TOOLS_SHARED_TOOL_H

#include <string_view>

#include "base/text.h"

namespace vp::tools {

// True after answering --help or --version: the tool then ends with 0 at
// once. Otherwise the ending signals are caught and `version` is shown,
// without a line end. What a tool shows goes through platform/screen/plainout.
bool Start(int argc, char **argv, std::string_view usage, std::string_view version);

// The normal end: all that was shown written out, then exit code 0.
[[noreturn]] void End();
// The total that ends a run through USERS.DAT of `count` records: the
// number of its last record (0 for an empty file); then the normal end.
[[noreturn]] void EndUserRun(long count);

// The name of USERS.DAT of the BBS whose main directory is the current
// one; without RENEGADE.DAT there, says so and ends with exit code 1.
String UsersFileName();

} // namespace vp::tools

#endif

// --help and --version, which every program answers before it touches any
// file: no log line, no created file, no session.
#ifndef VERIPORT_PLATFORM_HELPFLAGS_H
#define VERIPORT_PLATFORM_HELPFLAGS_H

#include <string_view>

namespace vp::cli {

// When a parameter is exactly --help or --version, writes `usage` or
// `version` and a line end to standard output and returns true; the program
// then ends with exit code 0. No other parameter is looked at or changed.
bool AnswerHelpOrVersion(int argc, const char *const *argv, std::string_view usage,
                         std::string_view version);

} // namespace vp::cli

#endif

/*
 * Scans the arguments from left to right and stops at the first match, so "--version --help"
 * prints only the version.
 */
#include "platform/os/helpflags.h"

#include <cstdio>

namespace vp::cli {

bool AnswerHelpOrVersion(int argc, const char *const *argv, std::string_view usage,
                         std::string_view version) {
  for (int i = 1; i < argc; ++i) {
    std::string_view param = argv[i];
    std::string_view answer;
    if (param == "--help")
      answer = usage;
    else if (param == "--version")
      answer = version;
    else
      continue;
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    // The empty test must come first, as back() on an empty view is undefined; an empty text
    // prints just the newline.
    if (answer.empty() || answer.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
  }
  return false;
}

} // namespace vp::cli

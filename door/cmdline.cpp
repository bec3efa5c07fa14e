#include "door/cmdline.h"

#include <cstdint>
#include <string_view>

#include "base/decimal.h"
#include "base/text.h"
#include "door/helpers.h"
#include "door/state.h"
#include "platform/os/program.h"
#include "runtime/display.h"

namespace vp {

namespace {

// Decimal with leading blanks and an optional sign; anything else in the
// text, or nothing at all, makes it no number and 0.
std::int32_t NumberOrZero(std::string_view s) {
  constexpr std::int64_t Max = 0x7FFFFFFF;
  std::int64_t v = 0;
  if (!ParseSigned(SkipBlanks(s), Max + 1, v) || v > Max || v < -Max) return 0;
  return static_cast<std::int32_t>(v);
}

constexpr std::string_view DropFileOption = "--DROPFILE";

// --dropfile=PATH or --dropfile PATH: the drop file where the host put it.
// A path the text cannot hold whole would name another file.
void TakeDropFile(std::string_view path) {
  if (path.empty() || path.size() > String::Capacity) {
    ShowNotice("--dropfile needs the drop file's path (at most 255 characters).");
    program::Halt(program::ExitError);
  }
  Command.DropFile = path;
}

// Whether argv[i] is --dropfile PATH (i then moves to the PATH) or
// --dropfile=PATH; `path` is the path, empty when none follows.
bool DropFileArg(int argc, const char *const *argv, int &i, std::string_view &path) {
  String param = UpCaseText(argv[i]);
  if (param.View() == DropFileOption) {
    path = i + 1 < argc ? argv[++i] : "";
    return true;
  }
  if (param.View().substr(0, DropFileOption.size() + 1) != "--DROPFILE=") return false;
  path = std::string_view(argv[i]).substr(DropFileOption.size() + 1);
  return true;
}

} // namespace

std::string_view DropFileArgument(int argc, const char *const *argv) {
  std::string_view path;
  for (int i = 1; i < argc; ++i)
    DropFileArg(argc, argv, i, path);
  return path;
}

bool ParseCommandLine(int argc, const char *const *argv) {
  bool nodeGiven = false;
  for (int i = 1; i < argc; ++i) {
    String param = UpCaseText(argv[i]);
    if (param.Empty()) continue;
    std::string_view path;
    if (DropFileArg(argc, argv, i, path)) {
      TakeDropFile(path);
      continue;
    }
    switch (param[0]) {
    case 'N': {
      std::string_view rest = param.View().substr(1);
      Command.NodeNumber = static_cast<std::uint8_t>(NumberOrZero(rest));
      nodeGiven = true;
      String notice("Running on Node ");
      notice += rest;
      ShowNotice(notice.View());
      break;
    }
    case 'C':
      Command.DirectCallback = true;
      break;
    case 'P':
      Command.DirectPassword = true;
      break;
    case 'T':
      Command.DirectCodes = true;
      break;
    case 'A':
      PlainLocalDisplay = true;
      break;
    default:
      break;
    }
  }
  return nodeGiven;
}

} // namespace vp

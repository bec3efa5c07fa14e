// The one-line report of an unforeseen I/O failure, and the end it causes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "platform/screen/plainout.h"

namespace vp::dos {

const char *ErrorText(int code) {
  switch (code) {
  case FileNotFound:
    return "file not found";
  case PathNotFound:
    return "path not found";
  case AccessDenied:
    return "access denied";
  case LockViolation:
    return "lock violation (held by another program)";
  case ReadPastEnd:
    return "read past end of file";
  case WriteFailed:
    return "disk write error";
  case FileNotOpen:
    return "file not open";
  case InvalidNumber:
    return "invalid numeric format";
  default:
    return "I/O error";
  }
}

namespace {

// The sysop can only fix an unmapped drive if the report says how.
std::string DriveHint(int code, std::string_view name) {
  if (code != PathNotFound) return {};
  std::string var = DriveVariable(name);
  if (var.empty()) return {};
  const char *dir = std::getenv(var.c_str());
  if (dir && *dir) return {};
  return " (set " + var + ")";
}

} // namespace

void RunError(int code, std::string_view name) {
  std::string line = "Runtime error " + std::to_string(code) + ": " + ErrorText(code) + ": ";
  line.append(name);
  line += DriveHint(code, name);
  if (console::Active()) {
    // As on DOS, the report comes after the exit hooks, so that the
    // session's end (which clears the local screen) does not wipe it.
    console::ShowAtEnd(line);
  } else {
    // After what the program printed before it, and never stuck on an
    // output nobody reads. The name is a sysop file's or a record's: its
    // bytes must not act on the terminal.
    std::fflush(stdout);
    plainout::PutShown(line);
    plainout::Put("\n");
    plainout::Flush();
  }
  program::MarkRunError();
  program::Halt(code);
}

} // namespace vp::dos

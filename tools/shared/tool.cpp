#include "tools/shared/tool.h"

#include <cstdio>

#include "platform/helpflags.h"
#include "platform/program.h"
#include "records/records.h"
#include "records/userfile.h"

namespace vp::tools {

bool Start(int argc, char **argv, std::string_view usage, std::string_view version) {
  if (cli::AnswerHelpOrVersion(argc, argv, usage, version)) return true;
  program::InstallSignalHandlers();
  Out(version);
  return false;
}

void Out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void OutNumber(long n) {
  char number[24];
  std::snprintf(number, sizeof number, "%ld", n);
  Out(number);
}

void EndUserRun(long count) {
  Out("\nTotal Users Processed - ");
  OutNumber(count > 1 ? count - 1 : 0);
  Out("\n");
  program::Halt(program::ExitNormal);
}

String UsersFileName() {
  static BbsSettings settings;
  if (!ReadSettingsRecord("RENEGADE.DAT", settings.Bytes, BbsSettingsSize)) {
    Out("MUST Be Run From Your Main Renegade Directory!\n");
    program::Halt(program::ExitError);
  }
  String name = bbs::DataPath(settings);
  name += "USERS.DAT";
  return name;
}

} // namespace vp::tools

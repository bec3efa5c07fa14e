#include "tools/shared/tool.h"

#include "platform/os/helpflags.h"
#include "platform/os/program.h"
#include "platform/screen/plainout.h"
#include "records/records.h"
#include "records/userfile.h"

namespace vp::tools {

bool Start(int argc, char **argv, std::string_view usage, std::string_view version) {
  if (cli::AnswerHelpOrVersion(argc, argv, usage, version)) return true;
  program::InstallSignalHandlers();
  // Every end, a run-time error's and a signal's too, writes what is
  // gathered (a fuzzer runs the tool again and again: one hook).
  static bool hooked = false;
  if (!hooked) program::AddExitHook(plainout::Finish);
  hooked = true;
  plainout::Put(version);
  return false;
}

void End() {
  plainout::Finish();
  program::CheckSignals();
  program::Halt(program::ExitNormal);
}

void EndUserRun(long count) {
  plainout::Put("\nTotal Users Processed - ");
  plainout::PutNumber(count > 1 ? count - 1 : 0);
  plainout::Put("\n");
  End();
}

String UsersFileName() {
  static BbsSettings settings;
  if (!ReadSettingsRecord("RENEGADE.DAT", settings.Bytes, BbsSettingsSize)) {
    plainout::Put("MUST Be Run From Your Main Renegade Directory!\n");
    program::Halt(program::ExitError);
  }
  String name = bbs::DataPath(settings);
  name += "USERS.DAT";
  return name;
}

} // namespace vp::tools

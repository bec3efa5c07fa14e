// The session's one way out: runs at every program end after OpenSession.
#include <csignal>

#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {

std::string_view ReasonText(ExitReason reason) {
  switch (reason) {
  case ReasonNormal:
    return "; Normal exit.";
  case ReasonNoDriver:
    return "; FOSSIL driver not installed!";
  case ReasonCarrierLost:
    return "; Carrier dropped.";
  default:
    return "; Terminal exit.";
  }
}

} // namespace

void SessionExitHook() {
  // A BBS host says the caller is gone with SIGHUP (SIGTERM and SIGKILL
  // follow within seconds): carrier loss, and nothing left to send.
  if (program::ExitCode() == 128 + SIGHUP && !Session.LocalSession) {
    Session.EndReason = ReasonCarrierLost;
    ComPurgeOutput();
  }
  ComDeinit();
  console::SetWindow(1, 1, 80, 25);
  WriteLocal(TranslateCode("|32").View());

  if (program::ExitCode() == 0 || program::EndingByRunError()) return;

  String message("Veriport v");
  message += Session.VersionText.View();
  message += ReasonText(Session.EndReason);

  switch (Session.EndReason) {
  case ReasonNormal:
    LogLine(message.View());
    LocalNotice(message.View());
    program::SetExitCode(Session.NormalExitCode);
    break;
  case ReasonNoDriver:
    LogLine(message.View());
    console::Write("\xFE ");
    console::Write(message.View());
    console::Write("\r\n");
    console::NoticeWithoutTerminal(message.View());
    program::SetExitCode(Session.ErrorExitCode);
    break;
  case ReasonCarrierLost:
    LogLine(message.View());
    LocalNotice(message.View());
    program::SetExitCode(Session.NormalExitCode);
    break;
  default: // ReasonOther, and any value nothing raises
    LocalNotice(message.View());
    program::SetExitCode(Session.ErrorExitCode);
    break;
  }
}

} // namespace vp

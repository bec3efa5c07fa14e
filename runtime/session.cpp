// The session record and its start-up.
#include "runtime/session.h"

#include "platform/console.h"
#include "platform/program.h"
#include "runtime/ansi.h"
#include "runtime/dropfile.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"

namespace vp {

SessionInfo Session;

// In exithook.cpp.
void SessionExitHook();
// In lockwait.cpp.
void InstallLockWait();

namespace {

// Only a placeholder: the exit hook sets the code the BBS sees.
constexpr int ExitThroughHook = 255;

// SetBaud's code for the rates it knows; -1 for any other rate, which
// leaves the port as the driver set it.
int BaudCode(std::uint16_t baud) {
  switch (baud) {
  case 0:
    return 0;
  case 300:
    return 1;
  case 600:
    return 2;
  case 1200:
    return 3;
  case 2400:
    return 4;
  case 4800:
    return 5;
  case 9600:
    return 6;
  case 19200:
    return 7;
  case 38400:
    return 8;
  default:
    return -1;
  }
}

} // namespace

void OpenSession() {
  Input.PollCounter = 0;
  program::AddExitHook(SessionExitHook);
  InstallLockWait();

  Session.Parity = 'N';
  Session.DataBits = 8;
  Session.StopBits = 1;
  Session.LineNumber = 1;
  ResetOutput();
  ResetAnsi();
  ResetInput();
  CarrierWatch = true;
  console::SetAttr(DefaultAttr);

  console::SetWindow(1, 1, 80, 23);
  console::SpeakerOff();

  ReadDropFile();
  Session.LocalSession = Session.CurrentBaud == 0;

  if (!Session.LocalSession && !ComInit()) ExitDoor(ReasonNoDriver);

  int code = BaudCode(Session.CurrentBaud);
  if (code >= 0) SetBaud(code);

  LineEnd();
  Session.StartSeconds = ClockSeconds();
}

void ExitDoor(ExitReason reason) {
  Session.EndReason = reason;
  program::Halt(ExitThroughHook);
}

void LocalNotice(std::string_view text) {
  if (console::WhereX() != 1) WriteLocal("\r\n");
  WriteLocal("\xFE ");
  WriteLocal(text);
  WriteLocal("\r\n");
}

} // namespace vp

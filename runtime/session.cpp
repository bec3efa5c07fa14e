// The session's start-up.
#include "runtime/session.h"

#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/connection.h"
#include "runtime/dropfile.h"
#include "runtime/input.h"
#include "runtime/keys.h"
#include "runtime/output.h"
#include "runtime/serial.h"

namespace vp {

// In exithook.cpp.
void SessionExitHook();
// In lockwait.cpp.
void InstallLockWait();
// In sessionwatch.cpp.
void WatchSessionInWaits();

void OpenSession() {
  Polls.Count = 0;
  program::AddExitHook(SessionExitHook);
  InstallLockWait();

  Session.Parity = 'N';
  Session.DataBits = 8;
  Session.StopBits = 1;
  Session.LineNumber = 1;
  ResetOutput();
  ResetAnsi();
  ResetInput();
  // While this is true, CheckCarrier ends the door on a lost carrier or an exceeded idle limit.
  CarrierWatch = true;
  console::SetAttr(DefaultAttr);

  console::SetWindow(1, 1, 80, 23);
  console::SpeakerOff();

  ReadDropFile();
  // Baud 0 makes the session local. The flag must be set before ComInit and LineEnd, which go by
  // it: at 0 no port is opened and WriteChar stays on the local screen.
  Session.LocalSession = Session.CurrentBaud == 0;

  if (!Session.LocalSession && !ComInit()) ExitDoor(ReasonNoDriver);
  WatchSessionInWaits();

  int code = BaudCode(Session.CurrentBaud);
  if (code >= 0) SetBaud(code);

  LineEnd();
  // Taken last, so the time spent on the drop file and the port falls before the start.
  Session.StartSeconds = ClockSeconds();
}

} // namespace vp

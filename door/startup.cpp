#include "door/startup.h"

#include "door/bbsfiles.h"
#include "door/cmdline.h"
#include "door/config.h"
#include "door/helpers.h"
#include "door/menu.h"
#include "door/screenfiles.h"
#include "door/state.h"
#include "platform/line/stdioline.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "records/records.h"
#include "runtime/dropfile.h"
#include "runtime/session.h"

namespace vp {

namespace {

// FirstName (at most 36 characters, trailing blanks cut), a blank and
// LastName, or a DOOR32.SYS's alias: the name the caller has in USERS.DAT.
void SetCallerName() {
  if (!Session.AliasName.Empty()) {
    Caller.CallerName = Session.AliasName;
    return;
  }
  String first(Session.FirstName);
  first.Cut(36);
  while (!first.Empty() && first[first.Size() - 1] == ' ')
    first.Cut(first.Size() - 1);
  Caller.CallerName = first;
  Caller.CallerName += ' ';
  Caller.CallerName += Session.LastName.View();
}

void LoadCaller() {
  SetCallerName();
  long n = FindUser(Caller.CallerName.View());
  if (n < 0) {
    // Without the record no service can work; nothing is read or written.
    // The session's end clears the local screen, so the notice is shown
    // after it, as a run-time error is.
    console::ShowAtEnd("\xFE VPV Error; Caller not found in USERS.DAT.");
    String log("Veriport v");
    log += VersionText;
    log += "; Caller \"";
    log += Caller.CallerName.View();
    log += "\" not found in USERS.DAT.";
    LogLine(log.View());
    program::Halt(program::ExitError);
  }
  Caller.CallerRecordNumber = n;
  ReadUser(Caller.CallerRecordNumber);
  LogLine(user::PhoneNumber(Caller.TheUser).View());
}

} // namespace

void RunDoor(int argc, const char *const *argv) {
  program::InstallSignalHandlers();
  // Standard output may be the caller's line.
  if (stdioline::Claimed()) console::NeverStdout();
  console::Init();

  Session.VersionText = VersionText;
  TheConfig = DoorConfig{};
  Session.LogFileName = "VERIPORT.LOG";
  console::ClearWindow();

  String version("Veriport Verifier v");
  version += VersionText;
  ShowNotice(version.View());

  // A drop file named on the command line needs no NODEn.DAT to find it.
  if (!ParseCommandLine(argc, argv) && Command.DropFile.Empty()) {
    Command.NodeNumber = 1;
    ShowNotice("No node number specified, Defaulting to Node 1.");
  }

  LoadConfig("VERIPORT.CFG");
  CheckScreeningFiles();
  LoadBbsSettings();
  if (Command.DropFile.Empty()) {
    LoadNodeRecord(Command.NodeNumber);
    Session.DropFilePath = DropFileIn(node::DropFileDir(Bbs.TheNodeRecord).View());
  } else {
    Session.DropFilePath = Command.DropFile;
  }
  OpenSession();
  // A local session is the sysop at the keyboard: without a terminal no
  // key could ever answer the banner's pause.
  if (Session.LocalSession && keyboard::Fd() < 0) {
    console::ShowAtEnd("\xFE VPV Error; A local session needs the sysop's terminal for its keys.");
    ExitDoor(ReasonOther);
  }

  ShowBanner();
  LoadCaller();

  if (Command.DirectCallback || Command.DirectPassword || Command.DirectCodes)
    RunDirectMode();
  else
    MainMenu();

  ExitDoor(ReasonNormal);
}

} // namespace vp

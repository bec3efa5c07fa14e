/*
 * Takes one call-back request from the caller's menu choice to the raised account. CallbackVerify
 * first makes sure a call and an upgrade are possible, then has the caller choose a number, has it
 * screened and asks for a yes. After that a local session only has to give the password, while a
 * remote caller is dialled back and gives it on the new connection. The steps hand the number and
 * the long-distance flag on through TheCallback. The user record is changed and written only after
 * the password has matched, so leaving at an earlier step keeps the account as it was.
 */
#include "door/callback.h"

#include "door/bbsfiles.h"
#include "door/config.h"
#include "door/dialer.h"
#include "door/helpers.h"
#include "door/screening.h"
#include "door/state.h"
#include "door/upgrades.h"
#include "platform/files/files.h"
#include "platform/os/program.h"
#include "records/records.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"

namespace vp {

// One request at a time lives here. ChooseNumber resets the numbers and the flag for each request;
// ChangeReason keeps its old text until another number is typed.
CallbackState TheCallback;

namespace {

// '@' is no dialable character, so a number that passed DialableNumber can't equal this mark.
constexpr std::string_view NoNumber = "@@";

void LogReason() {
  String line("Number Change; NMBR=");
  line += TheCallback.OtherNumber.View();
  LogLine(line.View());
  LogLine("Reason : ");
  LogLine("\n\r", TheCallback.ChangeReason.View());
}

// Only what a modem dials goes into its command; the sysop learns why a
// caller got no call-back.
void RefuseNumber(std::string_view where, std::string_view number) {
  PrintLine("|12Invalid Number!!");
  String log = user::UserName(Caller.TheUser);
  log += "; Invalid Number ";
  log += where;
  log += " \"";
  log += number;
  log += '"';
  LogLine(log.View());
}

// A refused entry leaves CallNumber at NoNumber, which makes ChooseNumber show its menu again.
// OtherNumber must be emptied then, since RemoteCallback takes any text in it as the number that
// was verified.
void EnterOtherNumber() {
  TheCallback.OtherNumber.Clear();
  NewLine();
  PrintLine("|13Enter Number to Call you back at (MUST be in format ###-###-####) Below :");
  PrintLine("|10         ###-###-####");
  Print("|11Number : |14");
  InputLine(TheCallback.OtherNumber);
  // The dash is required on top of the dialable characters: 555-123-4567 passes, 5551234 does not.
  if (TheCallback.OtherNumber.View().find('-') == std::string_view::npos ||
      !DialableNumber(TheCallback.OtherNumber.View())) {
    RefuseNumber("typed", TheCallback.OtherNumber.View());
    TheCallback.OtherNumber.Clear();
    return;
  }
  TheCallback.CallNumber = TheCallback.OtherNumber;
  PrintLine("|10Please Enter the reason why you changed your number below : ");
  PrintLine("|11(This IS Logged) : |14");
  Print("|09Reason : |14");
  TheCallback.ChangeReason.Clear();
  InputLine(TheCallback.ChangeReason);
  LogReason();
}

// False when the caller quit.
bool ChooseNumber() {
  TheCallback.CallNumber = NoNumber;
  TheCallback.LongDistance = false;
  TheCallback.OtherNumber.Clear();
  NewLine();
  String onFile = user::PhoneNumber(Caller.TheUser);
  do {
    NewLine();
    String line("|12 1|08..|14");
    line += onFile.View();
    PrintLine(line.View());
    PrintLine("|12 2|08..|14Other Number");
    NewLine();
    PrintLine("|12 Q|08..|10Quit, Abort");
    NewLine();
    Print("|09Choice : |14");
    std::uint8_t key = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetChoiceKey())));
    if (key == '1') {
      // A number on file that can't be dialled leaves the mark in place, so the caller returns to
      // the menu and can type another or quit.
      if (DialableNumber(onFile.View()))
        TheCallback.CallNumber = onFile;
      else
        RefuseNumber("on file", onFile.View());
    } else if (key == '2') {
      EnterOtherNumber();
    } else if (key == 'Q') {
      return false;
    }
  } while (TheCallback.CallNumber == NoNumber);
  return true;
}

// The letter completes the file name: level C shows LEVELC, or the built-in welcome when that file
// is missing.
void ShowLevelScreen(char letter) {
  String name("LEVEL");
  name += letter;
  ShowDisplayFile(name.View());
  if (DisplayFileMissing) {
    PrintLine("|09-----------------------");
    PrintLine("|14 Welcome to the Board!");
    PrintLine("|09-----------------------");
  }
}

// In memory only; the level screen is shown once the record is written,
// so that a caller who hangs up during it keeps the upgrade.
void Upgrade(const ValidationEntry &entry) {
  ApplyValidation(Caller.TheUser, entry);
  SetSecurityValue(Caller.TheUser, Bbs.TheBbsSettings);
}

String EnterPassword(bool local) {
  String typed;
  Input.EchoMask = true;
  if (local)
    InputLineLocal(typed);
  else
    InputLine(typed);
  // The mask is shared by all input; left on, it would hide what the caller types at later
  // prompts.
  Input.EchoMask = false;
  return typed;
}

void LocalTest(const ValidationEntry &entry) {
  PrintLine("|09\xFE |11Local Veriport Test.");
  NewLine();
  Print("|04\xFE |14Enter your logon Password :");
  String entry_text = EnterPassword(true);
  Text<20> password = user::Password(Caller.TheUser);
  entry_text.Cut(password.Size());
  // Both sides are raised to capitals, so letter case doesn't count. A mismatch ends the program
  // before Upgrade touches the record.
  if (UpCaseText(entry_text.View()) != UpCaseText(password.View()))
    program::Halt(program::ExitError);
  Upgrade(entry);
  WriteUser(Caller.CallerRecordNumber);
  ShowLevelScreen(TheConfig.CallbackLevel);
  PausePrompt();
}

// Dropping DTR tells the modem to hang up; it is raised again after the wait so that the line can
// be used once more.
void HangUpFor(unsigned ms) {
  ComSetDtr(false);
  DelayWithoutKeys(ms);
  ComSetDtr(true);
}

void RemoteCallback(const ValidationEntry &entry) {
  ShowDisplayFile("VPHANGUP");
  if (DisplayFileMissing) PrintLine("When you see RING type ATA<ENTER>");
  NewLine();
  NewLine();
  PrintLine("|12Hit Return when Ready to disconnect.");
  NewLine();
  PausePrompt();

  if (!DialCallback(user::UserName(Caller.TheUser).View(), TheCallback.CallNumber.View()))
    ExitDoor(ReasonCarrierLost);

  CloseModemWindow();
  DelayWithoutKeys(3000);
  CarrierWatch = true;
  // Bytes that arrived before this point would otherwise answer the pause below or run into the
  // password.
  ComPurgeInput();
  NewLine();
  NewLine();
  PausePrompt();

  ShowDisplayFile("VPCONECT");
  PrintLine("|04\xFE |14You only Get (1) Try at this!");
  NewLine();
  Print("|04\xFE |14Enter your logon Password :");
  String typed = EnterPassword(false);
  LogLine("Callback password entered.");

  if (UpCaseText(typed.View()) != UpCaseText(user::Password(Caller.TheUser).View())) {
    LogLine("Invalid Password upon Callback");
    PrintLine("|12Invalid Password!");
    if (TheCallback.LongDistance) {
      PrintLine("|10Seeing as we are now Connected Long Distance, The System will now hang up");
      PrintLine("|10and allow you to call back and try again if you wish.");
    }
    NewLine();
    NewLine();
    PausePrompt();
    HangUpFor(8000);
    program::Halt(program::ExitError);
  }

  Upgrade(entry);
  // OtherNumber holds text only when the caller chose to type a number; the note has to be set
  // before WriteUser to be saved with the upgrade.
  if (!TheCallback.OtherNumber.Empty()) {
    String note("Verified at ");
    note += TheCallback.OtherNumber.View();
    user::SetNote(Caller.TheUser, note.View());
  }
  WriteUser(Caller.CallerRecordNumber);
  // CallNumber won't do here, because screening has replaced it with the form to dial; the file
  // gets the number as typed or as on file.
  if (!TheConfig.CalledFile.Empty())
    dos::AppendLine(TheConfig.CalledFile.View(), TheCallback.OtherNumber.Empty()
                                                     ? user::PhoneNumber(Caller.TheUser).View()
                                                     : TheCallback.OtherNumber.View());
  ShowLevelScreen(TheConfig.CallbackLevel);

  if (TheCallback.LongDistance) {
    ShowDisplayFile("LDDISCON");
    if (DisplayFileMissing)
      PrintLine("|13You can Now call the board back and have full validated user access.");
    NewLine();
    NewLine();
    NewLine();
    PausePrompt();
    PrintLine("|13Hanging Up... ");
    HangUpFor(8000);
  }
  PausePrompt();
}

} // namespace

bool DialableNumber(std::string_view number) {
  // Nothing to dial would send the modem a bare dial command.
  if (number.empty()) return false;
  // One character outside the set refuses the whole number, nothing is stripped: 555-1234W fails
  // at the W.
  for (char c : number) {
    bool ok = (c >= '0' && c <= '9') || c == '-' || c == ' ' || c == '(' || c == ')' || c == '+' ||
              c == ',' || c == '*' || c == '#' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void CallbackVerify() {
  // AT commands on a line without a modem would go to the caller.
  if (!Session.LocalSession && !ComCanDial()) {
    // The menu that follows clears the screen: let the caller read why.
    PrintLine("|12Call-back verification needs a modem line.");
    PausePrompt();
    return;
  }
  // Nobody is called back for an upgrade that cannot happen.
  ValidationEntry entry;
  if (!bbs::ValidationFor(Bbs.TheBbsSettings, TheConfig.CallbackLevel, entry)) {
    ReportBadLevel(TheConfig.CallbackLevel);
    PausePrompt(); // the menu that follows clears the screen
    return;
  }
  if (!ChooseNumber()) return;

  Screening screened =
      ScreenCaller(user::UserName(Caller.TheUser).View(), TheCallback.CallNumber.View());
  // From here on CallNumber is what screening wants dialled, which may differ from what the caller
  // chose.
  TheCallback.CallNumber = screened.Dial;
  TheCallback.LongDistance = screened.LongDistance;
  if (screened.Noway) return;

  String line("|15- Calling you back at |10");
  line += TheCallback.LongDistance ? user::PhoneNumber(Caller.TheUser).View()
                                   : TheCallback.CallNumber.View();
  PrintLine(line.View());
  NewLine();
  Print(TheConfig.ContinuePrompt.View());
  if (!AskYesNo()) return;

  // Rate 0 is a local session with no line to call back on, so the password is asked for at the
  // keyboard.
  if (Session.CurrentBaud == 0)
    LocalTest(entry);
  else
    RemoteCallback(entry);
}

} // namespace vp

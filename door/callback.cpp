#include "door/callback.h"

#include "door/bbsfiles.h"
#include "door/config.h"
#include "door/dialer.h"
#include "door/helpers.h"
#include "door/screening.h"
#include "door/state.h"
#include "door/upgrades.h"
#include "platform/files.h"
#include "platform/program.h"
#include "records/records.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"

namespace vp {

String CallNumber;
String OtherNumber;
String ChangeReason;

namespace {

constexpr std::string_view NoNumber = "@@";

void LogReason() {
  String line("Number Change; NMBR=");
  line += OtherNumber.View();
  LogLine(line.View());
  LogLine("Reason : ");
  line = "\n\r";
  line += ChangeReason.View();
  LogLine(line.View());
}

void EnterOtherNumber() {
  OtherNumber.Clear();
  NewLine();
  PrintLine("|13Enter Number to Call you back at (MUST be in format ###-###-####) Below :");
  PrintLine("|10         ###-###-####");
  Print("|11Number : |14");
  InputLine(OtherNumber);
  if (OtherNumber.View().find('-') == std::string_view::npos ||
      !DialableNumber(OtherNumber.View())) {
    OtherNumber.Clear();
    PrintLine("|12Invalid Number!!");
    return;
  }
  CallNumber = OtherNumber;
  PrintLine("|10Please Enter the reason why you changed your number below : ");
  PrintLine("|11(This IS Logged) : |14");
  Print("|09Reason : |14");
  ChangeReason.Clear();
  InputLine(ChangeReason);
  LogReason();
}

// False when the caller quit.
bool ChooseNumber() {
  CallNumber = NoNumber;
  LongDistance = false;
  OtherNumber.Clear();
  NewLine();
  String onFile = user::PhoneNumber(TheUser);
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
    MenuKey = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetChoiceKey())));
    if (MenuKey == '1') {
      if (DialableNumber(onFile.View()))
        CallNumber = onFile;
      else
        PrintLine("|12Invalid Number!!");
    } else if (MenuKey == '2') {
      EnterOtherNumber();
    } else if (MenuKey == 'Q') {
      return false;
    }
  } while (CallNumber == NoNumber);
  return true;
}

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

void Upgrade(const ValidationEntry &entry) {
  ShowLevelScreen(TheConfig.CallbackLevel);
  ApplyValidation(TheUser, entry);
  SetSecurityValue(TheUser, TheBbsSettings);
}

String EnterPassword(bool local) {
  EntryBuffer.Clear();
  Input.EchoMask = true;
  if (local)
    InputLineLocal(EntryBuffer);
  else
    InputLine(EntryBuffer);
  Input.EchoMask = false;
  return EntryBuffer;
}

void LocalTest(const ValidationEntry &entry) {
  PrintLine("|09\xFE |11Local Veriport Test.");
  NewLine();
  Print("|04\xFE |14Enter your logon Password :");
  String entry_text = EnterPassword(true);
  Text<20> password = user::Password(TheUser);
  entry_text.Cut(password.Size());
  if (UpCaseText(entry_text.View()) != UpCaseText(password.View()))
    program::Halt(program::ExitError);
  Upgrade(entry);
  WriteUser(CallerRecordNumber);
  PausePrompt();
}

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

  if (!DialCallback(user::UserName(TheUser).View(), CallNumber.View())) ExitDoor(ReasonCarrierLost);

  CloseModemWindow();
  DelayWithoutKeys(3000);
  CarrierWatch = true;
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

  if (UpCaseText(typed.View()) != UpCaseText(user::Password(TheUser).View())) {
    LogLine("Invalid Password upon Callback");
    PrintLine("|12Invalid Password!");
    if (LongDistance) {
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
  if (!OtherNumber.Empty()) {
    String note("Verified at ");
    note += OtherNumber.View();
    user::SetNote(TheUser, note.View());
  }
  WriteUser(CallerRecordNumber);
  if (!TheConfig.CalledFile.Empty())
    dos::AppendLine(TheConfig.CalledFile.View(),
                    OtherNumber.Empty() ? user::PhoneNumber(TheUser).View() : OtherNumber.View());

  if (LongDistance) {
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
  if (!bbs::ValidationFor(TheBbsSettings, TheConfig.CallbackLevel, entry)) {
    ReportBadLevel(TheConfig.CallbackLevel);
    return;
  }
  if (!ChooseNumber()) return;

  String dial;
  bool allowed = ScreenCaller(user::UserName(TheUser).View(), CallNumber.View(), dial);
  CallNumber = dial;
  if (!allowed) return;

  String line("|15- Calling you back at |10");
  line += LongDistance ? user::PhoneNumber(TheUser).View() : CallNumber.View();
  PrintLine(line.View());
  NewLine();
  Print(TheConfig.ContinuePrompt.View());
  if (!AskYesNo()) return;

  if (Session.CurrentBaud == 0)
    LocalTest(entry);
  else
    RemoteCallback(entry);
}

} // namespace vp

#include "door/upgrades.h"

#include <algorithm>

#include "door/bbsfiles.h"
#include "door/helpers.h"
#include "door/state.h"
#include "platform/files/files.h"
#include "records/records.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace vp {

namespace {

struct CodeService {
  std::string_view FileName;
  char Level;
  std::string_view DisplayFile;
  std::string_view Reminder;
};

CodeService ServiceFor(CodeAmount amount) {
  if (amount == CodeAmount::Ten)
    return {"10CODES.DAT", TheConfig.Code10Level, "VPCODE10",
            "Make sure you have your $10.00 Code Handy!"};
  return {"25CODES.DAT", TheConfig.Code25Level, "VPCODE25",
          "Make sure you have your $25.00 Code Handy!"};
}

// What the caller types, from an empty text; a local run has no port to
// echo to.
String ReadEntry() {
  String entry;
  if (Session.CurrentBaud == 0)
    InputLineLocal(entry);
  else
    InputLine(entry);
  return entry;
}

String CallerLogText(std::string_view text) {
  String line = user::UserName(Caller.TheUser);
  line += text;
  return line;
}

void ShowUpgraded(char letter) {
  String name("LEVEL");
  name += letter;
  ShowDisplayFile(name.View());
  if (DisplayFileMissing) PrintLine("Your Account has been Upgraded.");
}

} // namespace

void ReportBadLevel(char letter) {
  PrintLine("|12This upgrade is not configured correctly; please tell the SysOp.");
  String log = CallerLogText("; Level ");
  log += letter;
  log += " is not a valid level letter.";
  LogLine(log.View());
}

bool RedeemCode(std::string_view fileName, std::string_view code) {
  // Nothing typed is no code: a zero-filled record must not redeem.
  if (code.empty()) return false;
  dos::RecordFile f;
  if (!dos::OpenRecords(f, fileName, CodeRecordSize, dos::Access::ReadWrite)) return false;
  String wanted = UpCaseText(code);
  auto unspent = [&wanted](const CodeRecord &rec) {
    return !code::Used(rec) && UpCaseText(code::Code(rec).View()) == wanted;
  };
  // The file is read a block at a time under a shared lock, and only a
  // record that holds the code unspent is locked alone: on a network file
  // system every lock is a round trip to the server. The test is made
  // again under the record's exclusive lock, with the write-back, so
  // another node cannot redeem the same record in between.
  constexpr long BlockRecords = 512;
  static_assert(sizeof(CodeRecord) == CodeRecordSize);
  static CodeRecord block[BlockRecords];
  bool redeemed = false;
  long count = dos::RecordCount(f);
  for (long first = 0; first < count && !redeemed; first += BlockRecords) {
    long n = std::min(BlockRecords, count - first);
    dos::ReadRecords(f, first, n, block);
    for (long i = 0; i < n && !redeemed; ++i) {
      if (!unspent(block[i])) continue;
      dos::LockRecord(f, first + i, dos::Lock::Exclusive);
      CodeRecord rec;
      dos::ReadRecord(f, first + i, rec.Bytes, dos::Lock::None);
      if (unspent(rec)) {
        CodeRecord was = rec;
        code::SetUsed(rec, true);
        dos::RewriteRecord(f, first + i, rec.Bytes, was.Bytes);
        redeemed = true;
      }
      dos::UnlockRecord(f, first + i);
    }
  }
  dos::CloseRecords(f);
  return redeemed;
}

void EnterUpgradeCode(CodeAmount amount) {
  CodeService service = ServiceFor(amount);
  ValidationEntry entry;
  if (!bbs::ValidationFor(Bbs.TheBbsSettings, service.Level, entry)) {
    // Checked before the code is asked for, so no code is spent on it.
    ReportBadLevel(service.Level);
    PausePrompt();
    return;
  }

  ShowDisplayFile(service.DisplayFile);
  if (DisplayFileMissing) PrintLine(service.Reminder);
  NewLine();
  Print(TheConfig.CodePrompt.View());
  String code = ReadEntry();
  String entered = CallerLogText("; Entered 1-900 Code : ");
  entered += code.View();
  LogLine(entered.View());

  String upper = UpCaseText(code.View());
  if (RedeemCode(service.FileName, code.View())) {
    ApplyValidation(Caller.TheUser, entry);
    WriteUser(Caller.CallerRecordNumber);
    ShowUpgraded(service.Level);
    String log = CallerLogText("; 1-900 Code \"");
    log += upper.View();
    log += "\" Accepted; Upgraded to Level ";
    log += service.Level;
    LogLine(log.View());
  } else {
    PrintLine("|12Invalid Code!!");
    String log = CallerLogText("; Invalid 1-900 Code \"");
    log += upper.View();
    log += "\"";
    LogLine(log.View());
  }
  PausePrompt();
}

void EnterValidationPassword() {
  NewLine();
  ShowDisplayFile("VPPWDVAL");
  if (DisplayFileMissing) PrintLine("|14Make Sure you have the Auto-Validation Password Handy!");
  Print(TheConfig.PasswordPrompt.View());
  Input.EchoMask = true;
  String password = ReadEntry();
  Input.EchoMask = false;

  // The first equal entry wins; an empty entry never matches.
  const LevelPasswordEntry *match = nullptr;
  if (!password.Empty()) {
    String typed = UpCaseText(password.View());
    for (unsigned i = 1; i <= TheConfig.LevelPasswordCount && !match; ++i)
      if (TheConfig.LevelPasswords[i].Password == typed) match = &TheConfig.LevelPasswords[i];
  }
  password.Clear(); // the password is not kept

  ValidationEntry entry;
  if (!match) {
    PrintLine("|12Invalid Password!!");
    LogLine(CallerLogText("; Pwd Upgrade Error; Invalid Password").View());
  } else if (!bbs::ValidationFor(Bbs.TheBbsSettings, match->Letter, entry)) {
    ReportBadLevel(match->Letter);
  } else {
    ApplyValidation(Caller.TheUser, entry);
    SetSecurityValue(Caller.TheUser, Bbs.TheBbsSettings);
    WriteUser(Caller.CallerRecordNumber);
    ShowUpgraded(match->Letter);
    String log = CallerLogText("; Pwd Upgraded to Level ");
    log += match->Letter;
    log += '.';
    LogLine(log.View());
  }
  PausePrompt();
}

void ShowHelpMenu() {
  ClearScreen();
  for (;;) {
    ShowDisplayFile("HELPMENU");
    NewLine();
    Print("|10Help Menu (1-3,Q=Quit) :");
    char key = UpCaseChar(static_cast<char>(GetChoiceKey()));
    switch (key) {
    case '1':
      ShowDisplayFile("CBVHELP");
      PausePrompt();
      break;
    case '2':
      ShowDisplayFile("PWDHELP");
      PausePrompt();
      break;
    case '3':
      ShowDisplayFile("900HELP");
      PausePrompt();
      break;
    case 'Q':
      return;
    default:
      break;
    }
  }
}

} // namespace vp

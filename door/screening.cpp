#include "door/screening.h"

#include "door/state.h"
#include "platform/files.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace vp {

bool Noway = false;
bool LongDistance = false;

namespace {

// Opens a configured screening file; an empty name or a file that cannot
// be opened is skipped as if it held nothing.
bool OpenScreeningFile(dos::TextReader &r, std::string_view name) {
  if (name.empty()) return false;
  return dos::OpenText(r, name);
}

void ShowOrPrint(std::string_view displayFile, std::string_view text) {
  ShowDisplayFile(displayFile);
  if (DisplayFileMissing) PrintLine(text);
}

void CheckBadNumbers(std::string_view number) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.BadNumberFile.View())) return;
  LogLine("Opened Bad Number File.");
  String line("NMBR=");
  line.Append(number);
  LogLine(line.View());
  do {
    ReadLine(r, line);
    if (!line.Empty() && number.starts_with(line.View())) {
      Noway = true;
      LogLine("Noway toggled to TRUE");
    }
  } while (!Noway && !dos::TextEof(r));
  dos::CloseText(r);
  if (Noway) {
    ShowOrPrint("VPBADNUM", "|14Your phone number has been Black listed on this system!");
    PausePrompt();
  }
}

void CheckBadNames(std::string_view userName) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.BadNameFile.View())) return;
  String name = UpCaseText(userName);
  String line;
  do {
    ReadLine(r, line);
    if (UpCaseText(line.View()) == name) Noway = true;
  } while (!Noway && !dos::TextEof(r));
  dos::CloseText(r);
  if (Noway) {
    ShowOrPrint("VPBADNAM", "|14Your name has been black listed on this system!");
    PausePrompt();
  }
}

void CheckCalled(std::string_view number) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.CalledFile.View())) return;
  String line;
  do {
    ReadLine(r, line);
    if (line.View() == number) Noway = true;
  } while (!Noway && !dos::TextEof(r));
  if (Noway) PrintLine("You have already Been Verified using this system!");
  PausePrompt();
  dos::CloseText(r);
}

void CheckLongDistance(String &dial) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.PhoneControlFile.View())) return;
  Noway = true;
  LongDistance = true;
  String line, prefix, replacement;
  do {
    ReadLine(r, line);
    if (ParseRule(line.View(), prefix, replacement) && dial.View().starts_with(prefix.View())) {
      Noway = false;
      LongDistance = false;
    }
  } while (LongDistance && !dos::TextEof(r));
  dos::CloseText(r);

  if (LongDistance) {
    prefix.Clear();
    replacement.Clear();
    if (TheConfig.AllowLongDistance) Noway = false;
  }
  if (Noway) {
    ShowOrPrint("VPNOLD",
                "|12This system does not Allow Long distance Call Backs, Please Email The SysOp.");
    PausePrompt();
    return;
  }
  String rewritten = replacement;
  rewritten.Append(dial.View().substr(prefix.Size()));
  dial = rewritten;
  String log("# ");
  log.Append(dial.View());
  LogLine(log.View());
  if (LongDistance) {
    ShowDisplayFile("VPLDCALL");
    if (DisplayFileMissing) {
      static constexpr std::string_view Lines[] = {
          "|09-------------------------------------------------------------------------------",
          "|14  You are considered a long distance call from this System, however, the SysOp",
          "|14 has this door configured to call a Long Distance Caller back, allow you to be",
          "|14 Verified, then Hang up and allow you to call back.",
          "|09-------------------------------------------------------------------------------",
      };
      for (std::string_view l : Lines)
        PrintLine(l);
    }
    PausePrompt();
    String withFix = TheConfig.LongDistancePrefix;
    withFix.Append(dial.View());
    withFix.Append(TheConfig.LongDistanceSuffix.View());
    dial = withFix;
  }
}

} // namespace

bool ParseRule(std::string_view line, String &prefix, String &replacement) {
  if (line.find(';') != std::string_view::npos) return false;
  std::size_t slash = line.find('/');
  if (slash == std::string_view::npos) {
    prefix.Clear();
    replacement.Assign(line);
  } else {
    prefix.Assign(line.substr(0, slash));
    replacement.Assign(line.substr(slash + 1));
  }
  return true;
}

bool ScreenCaller(std::string_view userName, std::string_view number, String &dial) {
  Noway = false;
  LongDistance = false;
  dial.Assign(number);
  CheckBadNumbers(dial.View());
  if (!Noway) CheckBadNames(userName);
  if (!Noway) CheckCalled(dial.View());
  if (!Noway) CheckLongDistance(dial);
  return !Noway;
}

} // namespace vp

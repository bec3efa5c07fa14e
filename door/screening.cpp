/*
 * Runs a number and a user name through up to four sysop files in a fixed order and stops at the
 * first refusal. Each check reads its file line by line with a matching rule of its own and
 * records the outcome in one Screening, which is passed along by reference. The last check also
 * rewrites the number into the form to be dialled, so the earlier ones compare it as it was given.
 */
#include "door/screening.h"

#include "door/state.h"
#include "platform/files/files.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace vp {

namespace {

// Opens a configured screening file; an empty name or a file that cannot
// be opened is skipped as if it held nothing.
bool OpenScreeningFile(dos::TextReader &r, std::string_view name) {
  if (name.empty()) return false;
  return dos::OpenText(r, name);
}

// Reads an open screening file up to the first line that `matches` holds
// (an empty file gives one empty line) and closes it.
template <typename Match> bool AnyLine(dos::TextReader &r, Match matches) {
  // The body runs before the end-of-file test, so `matches` must cope with an empty line. Reading
  // stops at the first match, which leaves whatever `matches` stored from that line in place for
  // the caller.
  String line;
  bool found = false;
  do {
    ReadLine(r, line);
    found = matches(line.View());
  } while (!found && !dos::TextEof(r));
  dos::CloseText(r);
  return found;
}

void ShowOrPrint(std::string_view displayFile, std::string_view text) {
  ShowDisplayFile(displayFile);
  if (DisplayFileMissing) PrintLine(text);
}

void CheckBadNumbers(Screening &s, std::string_view number) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.BadNumberFile.View())) return;
  LogLine("Opened Bad Number File.");
  String log("NMBR=");
  log.Append(number);
  LogLine(log.View());
  // A line refuses all numbers that begin with it: "555" refuses "5551234" but not "1555123". The
  // test for an empty line is needed because every number starts with the empty text, so a blank
  // line would refuse everyone.
  s.Noway =
      AnyLine(r, [&](std::string_view line) { return !line.empty() && number.starts_with(line); });
  if (s.Noway) {
    LogLine("Noway toggled to TRUE");
    ShowOrPrint("VPBADNUM", "|14Your phone number has been Black listed on this system!");
    PausePrompt();
  }
}

void CheckBadNames(Screening &s, std::string_view userName) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.BadNameFile.View())) return;
  String name = UpCaseText(userName);
  // The whole line must equal the name, apart from case; a blank or other text beside the name on
  // the line prevents the match.
  s.Noway = AnyLine(r, [&](std::string_view line) { return UpCaseText(line) == name; });
  if (s.Noway) {
    ShowOrPrint("VPBADNAM", "|14Your name has been black listed on this system!");
    PausePrompt();
  }
}

void CheckCalled(Screening &s, std::string_view number) {
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.CalledFile.View())) return;
  // Unlike the bad-number test this wants the whole number: a line "555" does not match "5551234".
  s.Noway = AnyLine(r, [&](std::string_view line) { return line == number; });
  if (s.Noway) PrintLine("You have already Been Verified using this system!");
  PausePrompt();
}

void CheckLongDistance(Screening &s) {
  String &dial = s.Dial;
  dos::TextReader r;
  if (!OpenScreeningFile(r, TheConfig.PhoneControlFile.View())) return;
  String prefix, replacement;
  // The first rule whose prefix fits wins, so a narrow prefix has to stand above a wider one. A
  // line without '/' has an empty prefix and fits every number, and so does an empty line, even
  // the single one an empty file gives. The number is long distance when no rule fits.
  s.LongDistance = !AnyLine(r, [&](std::string_view line) {
    return ParseRule(line, prefix, replacement) && dial.View().starts_with(prefix.View());
  });
  s.Noway = s.LongDistance;

  if (s.LongDistance) {
    // They still hold the last rule that was tried, which did not fit; uncleared, it would be
    // applied to the number below.
    prefix.Clear();
    replacement.Clear();
    if (TheConfig.AllowLongDistance) s.Noway = false;
  }
  if (s.Noway) {
    ShowOrPrint("VPNOLD",
                "|12This system does not Allow Long distance Call Backs, Please Email The SysOp.");
    PausePrompt();
    return;
  }
  // The rule's prefix is exchanged for its replacement: with "1555/555", "15551234" becomes "555"
  // + "1234" = "5551234". After the clearing above, a long-distance number passes through
  // unchanged.
  String rewritten = replacement;
  rewritten.Append(dial.View().substr(prefix.Size()));
  dial = rewritten;
  String log("# ");
  log.Append(dial.View());
  LogLine(log.View());
  if (s.LongDistance) {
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
    // Added after the log line above, which therefore shows the number without them. With prefix
    // "1" and suffix "9", "5551234" is dialled as "155512349".
    String withFix = TheConfig.LongDistancePrefix;
    withFix.Append(dial.View());
    withFix.Append(TheConfig.LongDistanceSuffix.View());
    dial = withFix;
  }
}

} // namespace

bool ParseRule(std::string_view line, String &prefix, String &replacement) {
  // A ';' anywhere drops the whole line, not just the text after it, and leaves both outputs as
  // they were.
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

Screening ScreenCaller(std::string_view userName, std::string_view number) {
  Screening s;
  s.Dial.Assign(number);
  // Each check assigns Noway afresh, so the tests between the calls are needed: a later check that
  // finds nothing would otherwise lift an earlier refusal.
  CheckBadNumbers(s, s.Dial.View());
  if (!s.Noway) CheckBadNames(s, userName);
  if (!s.Noway) CheckCalled(s, s.Dial.View());
  if (!s.Noway) CheckLongDistance(s);
  return s;
}

} // namespace vp

/*
 * Composes two rows of text from the session record and writes them into the console's cells. Each
 * drawing first keeps a snapshot of the values it shows, and the staleness check compares a fresh
 * snapshot with that one, so a wait can poll often and redraw only on a change. The text helpers
 * pad and recase the pieces on the way.
 */
#include "runtime/statusbar.h"

#include "base/decimal.h"
#include "platform/screen/console.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

void PutStatusText(int col, int row, std::uint8_t colour, std::string_view text) {
  console::PutCells(col, row, colour, text);
}

// A word starts at its first letter and ends at the first character that is neither letter nor
// digit. JOHN O'NEIL becomes John O'Neil, while 3RD becomes 3Rd because a leading digit leaves the
// word still to start.
String ProperCase(std::string_view text) {
  String out;
  bool wordStart = true;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (wordStart) {
      out.Append(UpCaseChar(c));
      if (IsLetter(b)) wordStart = false;
    } else if (!IsLetter(b) && !IsDigit(b)) {
      out.Append(c);
      wordStart = true;
    } else {
      out.Append(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c);
    }
  }
  return out;
}

String PadRight(std::string_view text, unsigned width) {
  String out = text;
  // Text already wider than the width comes back whole, not cut. The capacity test ends the loop
  // when the width is more than a String can hold.
  while (out.Size() < width && out.Size() < String::Capacity)
    out.Append(' ');
  return out;
}

namespace {

// What the bar was last drawn from.
struct Shown {
  bool Drawn = false;
  std::int16_t Minutes = 0;
  bool Ansi = false;
  std::int32_t Security = 0;
  std::uint16_t Baud = 0;
  std::int32_t Line = 0;
};
Shown LastShown;

Shown ShownNow() {
  return Shown{true,
               MinutesLeft(),
               AnsiOn(),
               static_cast<std::int32_t>(Session.SecurityLevel),
               static_cast<std::uint16_t>(Session.CurrentBaud),
               static_cast<std::int32_t>(Session.LineNumber)};
}

} // namespace

bool StatusBarStale() {
  if (!LastShown.Drawn) return false; // the first drawing waits for its polls
  Shown now = ShownNow();
  return now.Minutes != LastShown.Minutes || now.Ansi != LastShown.Ansi ||
         now.Security != LastShown.Security || now.Baud != LastShown.Baud ||
         now.Line != LastShown.Line;
}

void DrawStatusBar() {
  // Taken before the text is built: if the minute turns during the drawing, the snapshot holds the
  // older value and the next staleness check asks for a redraw.
  LastShown = ShownNow();
  String line = ProperCase(Session.FullName.View());
  // DOOR32.SYS has no city, and a DORINFO1.DEF may leave it blank.
  if (Session.CityName.View().find_first_not_of(' ') != std::string_view::npos) {
    line += " of ";
    line += ProperCase(Session.CityName.View()).View();
  }
  line += " at ";
  line += NumberText(Session.CurrentBaud).View();
  line += " baud";
  line = PadRight(line.View(), 69);
  String tag{"[Line:"};
  tag += NumberText(Session.LineNumber, 2).View();
  tag += "]";
  line += PadRight(tag.View(), 12).View();
  PutStatusText(StatusColumn, StatusRow, StatusColour, line.View());

  line = "Security: ";
  line += NumberText(Session.SecurityLevel).View();
  line += "  Time: ";
  line += NumberText(MinutesLeft()).View();
  line += " mins";
  line = PadRight(line.View(), 69);
  line += PadRight("         ", 11).View();
  PutStatusText(StatusColumn, StatusRow + 1, StatusColour, line.View());

  // Written over the blanks just drawn, so with ANSI off the padding alone wipes an earlier
  // marker.
  if (AnsiOn()) PutStatusText(43, StatusRow + 1, StatusColour, "[ANSI]");
}

} // namespace vp

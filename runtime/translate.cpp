// Pipe codes: "|" and two characters, turned into what the caller's
// terminal needs, or into an action.
#include <cstdio>

#include "base/decimal.h"
#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/connection.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {

// The two characters as a decimal number: leading blanks and a sign are
// allowed, nothing may follow the digits.
bool CodeNumber(std::string_view s, int &n) {
  std::int64_t v = 0;
  if (!ParseSigned(SkipBlanks(s), 100, v)) return false;
  n = static_cast<int>(v);
  return true;
}

String Decimal(long n) {
  return NumberText(static_cast<std::int32_t>(n));
}

String Esc(std::string_view rest) {
  String s("\x1B");
  s += rest;
  return s;
}

// Codes 0 to 7 are normal and 8 to 15 bold foregrounds, 16 to 19 reset the attributes, and 20 to
// 27 set only the background. The leading 0 of a normal foreground also clears the background, so
// a background code has to follow it.
String Colour(int n) {
  if (n >= 16 && n <= 19) return Esc("[m");
  String s = Esc("[");
  if (n < 16) {
    s += n < 8 ? "0;3" : "1;3";
    s += static_cast<char>('0' + console::AnsiColour(n % 8));
  } else {
    s += '4';
    s += static_cast<char>('0' + console::AnsiColour(n - 20));
  }
  s += 'm';
  return s;
}

// Indexed by code minus 30. The null entry is code 35, whose text depends on the cursor;
// TranslateCode must handle it before it reads this table.
const char *const Controls30[10] = {"[0;37;40m", "[5m", "[2J", "[K", "[H",
                                    nullptr,     "[A",  "[B",  "[C", "[D"};
// Indexed by code minus 40; TranslateCode puts ESC and the bracket in front.
const char *const Controls40[19] = {"1m", "2m", "3m", "6m", "7m", "8m", "48m", "49m", "1J", "J",
                                    "1K", "2K", "L",  "M",  "6n", "s",  "u",   "=7h", "=7l"};

} // namespace

// An empty result means an action, an unknown code, or one with nothing to send while ANSI is off.
String TranslateCode(std::string_view code) {
  if (code.size() < 3) return {};
  int n = 0;
  if (!CodeNumber(code.substr(1, 2), n)) return {};
  // Zero counts only when written 00, so a signed zero does not turn into colour 0.
  if (n == 0 && code.substr(1, 2) != "00") return {};

  bool ansi = AnsiOn();
  if (n >= 0 && n <= 27) return ansi ? Colour(n) : String();
  if (n >= 30 && n <= 39) {
    // Clearing the screen is the one control here with a plain equivalent, the form feed.
    if (!ansi) return n == 32 ? String("\x0C") : String();
    if (n == 35) {
      String s = Esc("[");
      s += CursorMoveText().View();
      return s;
    }
    return Esc(Controls30[n - 30]);
  }
  if (n >= 40 && n <= 58) {
    if (!ansi) return {};
    String s = Esc("[");
    s += Controls40[n - 40];
    return s;
  }
  switch (n) {
  case 70:
    // A toggle: codes translated after this one already follow the new setting, and the status bar
    // becomes stale if it has been drawn.
    Session.UserFlags ^= FlagAnsi;
    return {};
  case 72: {
    String s(" ");
    s += Decimal(MinutesLeft()).View();
    return s;
  }
  case 73: {
    String s(" ");
    s += Decimal(SecondsLeft()).View();
    return s;
  }
  case 74:
    HangUp();
    return {};
  case 75:
    SetBaud(0);
    return {};
  default:
    return {};
  }
}

// Gives the sequence's tail without ESC and bracket, measured from the local console's cursor. A
// move along one axis is relative: from row 5 to row 2 in the same column gives 3A. A move on both
// axes is absolute, row first. With no move needed, s (save cursor) still completes the sequence.
String CursorMoveText() {
  int c = Ansi.CursorTargetX, r = Ansi.CursorTargetY;
  int x = console::WhereX(), y = console::WhereY();
  String s;
  if (x == c && y == r) {
    s = "s";
  } else if (x != c && y != r) {
    s = Decimal(r).View();
    s += ';';
    s += Decimal(c).View();
    s += 'f';
  } else if (x == c) {
    s = Decimal(y > r ? y - r : r - y).View();
    s += y > r ? 'A' : 'B';
  } else {
    s = Decimal(x > c ? x - c : c - x).View();
    s += x > c ? 'D' : 'C';
  }
  return s;
}

} // namespace vp

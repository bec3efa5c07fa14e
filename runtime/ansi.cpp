// The local ANSI emulation: draws on the sysop's screen what an ANSI
// caller's terminal shows.
#include "runtime/ansi.h"

#include <cstdio>

#include "base/decimal.h"
#include "platform/screen/console.h"

namespace vp {

// Kept between calls of RenderAnsi, so a sequence may arrive split at any byte.
AnsiState Ansi;

namespace {

constexpr std::uint8_t Esc = 27, Quote = 34;

// Counts beyond the screen act like the screen's size; the cap keeps a
// 38-digit count from looping for ever.
constexpr long CountCap = 1000;

// A decimal number filling all of `s` (a sign allowed); false otherwise.
bool Number(std::string_view s, long &n) {
  std::int64_t v = 0;
  if (!ParseSigned(s, CountCap, v)) return false;
  // Clamped to -1000 to 1000; n is left alone when the text is no number.
  n = static_cast<long>(v < -CountCap ? -CountCap : v > CountCap ? CountCap : v);
  return true;
}

// The count of A, B, C, D, L, M: 1 without parameters, 0 for a text that is
// no number.
long Count(std::string_view params) {
  if (params.empty()) return 1;
  long n = 0;
  // A negative count passes through, and the loops in Command then do nothing.
  return Number(params, n) ? n : 0;
}

int WindowWidth() {
  return console::TheScreen.Right - console::TheScreen.Left + 1;
}
int WindowHeight() {
  return console::TheScreen.Bottom - console::TheScreen.Top + 1;
}

void Blank(int x, int y, int width) {
  if (width <= 0) return;
  char blanks[console::Columns];
  for (int i = 0; i < width && i < console::Columns; ++i)
    blanks[i] = ' ';
  // x and y count from 1 inside the window, hence the - 1: column 1 lands on the window's Left.
  // The cells take the current colour.
  console::PutCells(console::TheScreen.Left + x - 1, console::TheScreen.Top + y - 1,
                    console::GetAttr(), std::string_view(blanks, static_cast<std::size_t>(width)));
}

void CursorPosition(std::string_view params) {
  std::size_t semi = params.find(';');
  std::string_view rowText = params.substr(0, semi);
  std::string_view colText;
  if (semi != std::string_view::npos) {
    colText = params.substr(semi + 1);
    // Anything after a second semicolon is dropped.
    colText = colText.substr(0, colText.find(';'));
  }
  long row = 0, col = 0;
  // A missing, zero, negative or unreadable number means 1, so a bare ESC [ H goes to the top left
  // corner.
  if (!Number(rowText, row) || row <= 0) row = 1;
  if (!Number(colText, col) || col <= 0) col = 1;
  // The target is kept as a screen position, while GotoXY takes the window's own: with Top at 2,
  // row 5 is stored as 6. The cap at 255 makes it fit its byte.
  long x = console::TheScreen.Left + col - 1;
  long y = console::TheScreen.Top + row - 1;
  Ansi.CursorTargetX = static_cast<std::uint8_t>(x > 255 ? 255 : x);
  Ansi.CursorTargetY = static_cast<std::uint8_t>(y > 255 ? 255 : y);
  console::GotoXY(static_cast<int>(col), static_cast<int>(row));
}

void Erase(std::string_view params) {
  int x = console::WhereX(), y = console::WhereY();
  if (params.empty()) {
    // Includes the cursor's own cell: at column 80 of 80 one cell is blanked.
    Blank(x, y, WindowWidth() - x + 1);
    for (int row = y + 1; row <= WindowHeight(); ++row)
      Blank(1, row, WindowWidth());
  } else if (params[0] == '2') {
    console::ClearWindow();
    console::SetAttr(DefaultAttr);
  } else if (params[0] == '1') {
    for (int row = 1; row < y; ++row)
      Blank(1, row, WindowWidth());
    // The cursor's row is blanked from column 1 up to and including the cursor.
    Blank(1, y, x);
  }
}

void SetColours(std::string_view params) {
  for (;;) {
    std::size_t semi = params.find(';');
    std::string_view field = params.substr(0, semi);
    long n = 0;
    // An empty field leaves n at 0 and so resets the colours, as ESC [ m does; a field that is no
    // number is skipped.
    bool ok = field.empty() || Number(field, n);
    if (ok) {
      std::uint8_t attr = console::GetAttr();
      if (n == 0) {
        console::SetAttr(DefaultAttr);
        Ansi.BrightOffset = 0;
      } else if (n == 1) {
        // Changes nothing on its own: the 8 is added when a later field or sequence picks a
        // foreground. So 1;33 gives a bright colour, while 33;1 leaves that 33 as it was.
        Ansi.BrightOffset = 8;
      } else if (n == 5) {
        console::SetAttr(static_cast<std::uint8_t>(attr | 0x80));
      } else if (n == 7) {
        console::SetAttr(0x70);
      } else if (n >= 30 && n <= 37) {
        // Keeps only the background bits, so picking a foreground also ends blinking; the
        // background case below keeps the blink bit and the foreground.
        console::SetAttr(static_cast<std::uint8_t>(
            (attr & 0x70) | (Ansi.BrightOffset + console::PcColour(n - 30))));
      } else if (n >= 40 && n <= 47) {
        console::SetAttr(
            static_cast<std::uint8_t>((attr & 0x8F) | (console::PcColour(n - 40) << 4)));
      }
    }
    if (semi == std::string_view::npos) break;
    params = params.substr(semi + 1);
  }
}

void ReportPosition() {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "[%d;%dR", console::WhereY(), console::WhereX());
  console::Write(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Carries out the final letter; false when it is no command of ours.
bool Command(std::uint8_t final, std::string_view params) {
  switch (final) {
  case 'A':
    // Moves a row at a time and stops at the window's edge, so a count of 1000 ends early. B, C
    // and D work the same way.
    for (long i = Count(params); i > 0 && console::WhereY() > 1; --i)
      console::GotoXY(console::WhereX(), console::WhereY() - 1);
    return true;
  case 'B':
    for (long i = Count(params); i > 0 && console::WhereY() < WindowHeight(); --i)
      console::GotoXY(console::WhereX(), console::WhereY() + 1);
    return true;
  case 'C':
    for (long i = Count(params); i > 0 && console::WhereX() < WindowWidth(); --i)
      console::GotoXY(console::WhereX() + 1, console::WhereY());
    return true;
  case 'D':
    for (long i = Count(params); i > 0 && console::WhereX() > 1; --i)
      console::GotoXY(console::WhereX() - 1, console::WhereY());
    return true;
  case 'H':
  case 'f':
    CursorPosition(params);
    return true;
  case 'J':
    Erase(params);
    return true;
  case 'K':
    console::ClearToEol();
    return true;
  case 'L':
    // No edge ends this loop or the one for M; the cap on counts is what bounds them.
    for (long i = Count(params); i > 0; --i)
      console::InsertLine();
    return true;
  case 'M':
    for (long i = Count(params); i > 0; --i)
      console::DeleteLine();
    return true;
  case 'n':
    ReportPosition();
    return true;
  case 's':
    Ansi.SavedX = static_cast<std::uint8_t>(console::WhereX());
    Ansi.SavedY = static_cast<std::uint8_t>(console::WhereY());
    return true;
  case 'u':
    // Positions count from 1, so 0 means nothing was saved and the cursor stays.
    if (Ansi.SavedX > 0 && Ansi.SavedY > 0) console::GotoXY(Ansi.SavedX, Ansi.SavedY);
    return true;
  case 'm':
    SetColours(params);
    return true;
  case 'h':
  case 'l':
  case 'p':
    // Accepted without effect, so that the letter is not drawn as text.
    return true;
  default:
    return false;
  }
}

} // namespace

void ResetAnsi() {
  // Also drops a half-received sequence and the saved position; the screen's colour and cursor
  // stay as they are.
  Ansi = AnsiState{};
}

void RenderAnsi(std::uint8_t ch) {
  Text<40> &seq = Ansi.Sequence;
  // The length of Sequence is the state: 0 is plain text, 1 means ESC was seen, 2 or more means
  // inside ESC [.
  if (seq.Empty()) {
    if (ch == Esc)
      seq = "\x1B";
    else
      console::WriteChar(ch);
    return;
  }
  if (seq.Size() == 1) {
    if (ch == '[') {
      seq += '[';
    } else {
      // ESC without a bracket is no sequence: the ESC is dropped and this character drawn.
      seq.Clear();
      console::WriteChar(ch);
    }
    return;
  }
  // Until the closing quote even letters are collected, so none of them can end the sequence; the
  // quotes themselves are not kept.
  if (Ansi.QuoteMode) {
    if (ch == Quote)
      Ansi.QuoteMode = false;
    else
      seq += static_cast<char>(ch);
    return;
  }
  if (ch == Quote) {
    Ansi.QuoteMode = true;
    return;
  }
  if ((ch >= '0' && ch <= '9') || ch == ';' || ch == '?' || ch == '=') {
    seq += static_cast<char>(ch);
    return;
  }
  // Skips ESC and the bracket: for ESC [1;33m this is 1;33. It is a view into seq, so seq may be
  // cleared only after Command returns.
  std::string_view params = seq.View().substr(2);
  if (!Command(ch, params)) console::WriteChar(ch);
  seq.Clear();
}

} // namespace vp

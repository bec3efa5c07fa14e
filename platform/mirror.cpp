#include "platform/mirror.h"

#include <cstring>

namespace vp::mirror {

namespace {

// PC colour numbers run blue-green-red, ANSI's red-green-blue.
constexpr int AnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string &out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0)
    out += digits[--len];
}

void DrawCell(Shadow &shadow, const console::Cell &cell, int col, int row, std::string &out) {
  if (!shadow.AttrKnown || shadow.Attr != cell.Attr) {
    AppendSgr(out, cell.Attr);
    shadow.Attr = cell.Attr;
    shadow.AttrKnown = true;
  }
  out += console::Glyph(cell.Char);
  shadow.Cells[row - 1][col - 1] = cell;
  shadow.Known[row - 1][col - 1] = true;
  // After the last column terminals differ (pending wrap or a wider
  // screen), so the next cell is reached by an explicit move.
  shadow.X = col < console::Columns ? col + 1 : 0;
  shadow.Y = col < console::Columns ? row : 0;
}

bool Differs(const Shadow &shadow, const console::Screen &screen, int col, int row) {
  const console::Cell &want = screen.Cells[row - 1][col - 1];
  const console::Cell &have = shadow.Cells[row - 1][col - 1];
  return !shadow.Known[row - 1][col - 1] || want.Char != have.Char || want.Attr != have.Attr;
}

// Reaches (col, row) from the terminal's cursor: over a short gap of cells
// the terminal already shows in the current colour, redrawing them is
// shorter than a cursor move.
void MoveTo(Shadow &shadow, const console::Screen &screen, int col, int row, std::string &out) {
  if (shadow.Y == row && shadow.X == col) return;
  constexpr int MaxGap = 4;
  if (shadow.Y == row && shadow.X > 0 && shadow.X < col && col - shadow.X <= MaxGap &&
      shadow.AttrKnown) {
    bool reusable = true;
    for (int c = shadow.X; c < col; ++c) {
      const console::Cell &cell = screen.Cells[row - 1][c - 1];
      if (Differs(shadow, screen, c, row) || cell.Attr != shadow.Attr ||
          console::Glyph(cell.Char).size() != 1) {
        reusable = false;
        break;
      }
    }
    if (reusable) {
      for (int c = shadow.X; c < col; ++c)
        out += console::Glyph(screen.Cells[row - 1][c - 1].Char);
      shadow.X = col;
      return;
    }
  }
  AppendCursorTo(out, col, row);
  shadow.X = col;
  shadow.Y = row;
}

} // namespace

void Forget(Shadow &shadow) {
  std::memset(shadow.Known, 0, sizeof shadow.Known);
  shadow.AttrKnown = false;
  shadow.Attr = 0;
  shadow.X = 0;
  shadow.Y = 0;
}

void AppendSgr(std::string &out, std::uint8_t attr) {
  int fg = attr & 7, bright = attr & 8, bg = (attr >> 4) & 7, blink = attr & 0x80;
  out += "\x1b[0;";
  AppendNumber(out, (bright ? 90 : 30) + AnsiIndex[fg]);
  out += ';';
  AppendNumber(out, 40 + AnsiIndex[bg]);
  if (blink) out += ";5";
  out += 'm';
}

void AppendCursorTo(std::string &out, int col, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, col);
  out += 'H';
}

void Render(Shadow &shadow, const console::Screen &screen, std::string &out) {
  for (int row = 1; row <= console::Rows; ++row)
    for (int col = 1; col <= console::Columns; ++col) {
      if (!Differs(shadow, screen, col, row)) continue;
      MoveTo(shadow, screen, col, row, out);
      DrawCell(shadow, screen.Cells[row - 1][col - 1], col, row, out);
    }
  // The cursor may stand just past the window's right edge (column 81).
  int x = screen.CursorX, y = screen.CursorY;
  if (x < 1) x = 1;
  if (x > console::Columns) x = console::Columns;
  if (y < 1) y = 1;
  if (y > console::Rows) y = console::Rows;
  if (shadow.X != x || shadow.Y != y) {
    AppendCursorTo(out, x, y);
    shadow.X = x;
    shadow.Y = y;
  }
}

} // namespace vp::mirror

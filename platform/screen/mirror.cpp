/*
 * Turns the difference between the console screen model and what the terminal is believed to show
 * into the shortest practical run of escape sequences and glyphs. Render walks the view's rows,
 * skips cells the shadow already matches, and for each of the others moves the cursor, then draws.
 * Every step appends to the output string and updates the shadow together, so the bytes must reach
 * the terminal complete and in order, or Forget must be called before the next Render. Positions
 * count from 1, arrays from 0.
 */
#include "platform/screen/mirror.h"

#include <cstring>

#include "base/text.h"
#include "platform/screen/cp437.h"

namespace vp::mirror {

namespace {

void AppendNumber(std::string &out, int n) {
  out += NumberText<11>(n).View();
}

void DrawCell(Shadow &shadow, const View &view, const console::Cell &cell, int col, int row,
              std::string &out) {
  // The colour sequence goes out only on a change, so a run of cells in one attribute pays for it
  // once.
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
  shadow.X = col < view.Columns ? col + 1 : 0;
  shadow.Y = col < view.Columns ? row : 0;
}

// Terminal cell (col, row) against model cell (col, modelRow).
bool Differs(const Shadow &shadow, const console::Screen &screen, int col, int row, int modelRow) {
  const console::Cell &want = screen.Cells[modelRow - 1][col - 1];
  const console::Cell &have = shadow.Cells[row - 1][col - 1];
  // Known is tested first because Forget leaves old cell contents in place.
  return !shadow.Known[row - 1][col - 1] || want.Char != have.Char || want.Attr != have.Attr;
}

// Reaches (col, row) from the terminal's cursor: over a short gap of cells
// the terminal already shows in the current colour, redrawing them is
// shorter than a cursor move.
void MoveTo(Shadow &shadow, const console::Screen &screen, int col, int row, int modelRow,
            std::string &out) {
  if (shadow.Y == row && shadow.X == col) return;
  // A cursor move takes at least six bytes (ESC [ 1 ; 5 H), so up to four one-byte glyphs are
  // shorter. Glyphs of several bytes in UTF-8 would lose that gain and rule the gap out.
  constexpr int MaxGap = 4;
  if (shadow.Y == row && shadow.X > 0 && shadow.X < col && col - shadow.X <= MaxGap &&
      shadow.AttrKnown) {
    bool reusable = true;
    for (int c = shadow.X; c < col; ++c) {
      const console::Cell &cell = screen.Cells[modelRow - 1][c - 1];
      if (Differs(shadow, screen, c, row, modelRow) || cell.Attr != shadow.Attr ||
          console::Glyph(cell.Char).size() != 1) {
        reusable = false;
        break;
      }
    }
    if (reusable) {
      for (int c = shadow.X; c < col; ++c)
        out += console::Glyph(screen.Cells[modelRow - 1][c - 1].Char);
      shadow.X = col;
      return;
    }
  }
  AppendCursorTo(out, col, row);
  shadow.X = col;
  shadow.Y = row;
}

int Clamp(int v, int low, int high) {
  return v < low ? low : (v > high ? high : v);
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
  // Bits 0-2 are the foreground, 3 brightness, 4-6 the background, 7 blink: 0x9E gives 6, bright,
  // 1, blinking. The leading 0 in the sequence clears a blink left by the previous attribute.
  int fg = attr & 7, bright = attr & 8, bg = (attr >> 4) & 7, blink = attr & 0x80;
  out += "\x1b[0;";
  AppendNumber(out, (bright ? 90 : 30) + console::AnsiColour(fg));
  out += ';';
  AppendNumber(out, 40 + console::AnsiColour(bg));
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

View MakeView(int columns, int rows, int cursorRow, bool fromTop) {
  View v;
  v.Columns = Clamp(columns, 1, console::Columns);
  v.Rows = Clamp(rows, 1, console::Rows);
  constexpr int BarRows = 2, SessionRows = console::Rows - BarRows;
  // With 24 rows, 22 session rows fit and first is 23 - 22 + 1 = 2; a cursor on row 1 pulls it
  // back to 1. With fromTop, a cursor on row 5 gives -16, clamped to 1.
  int first = console::Rows - v.Rows + 1; // the model rows shown, without the cursor
  int shown = v.Rows - BarRows;           // session rows that fit
  if (shown > 0) {
    first = SessionRows - shown + 1;
    if (fromTop)
      first = Clamp(cursorRow - shown + 1, 1, first);
    else if (cursorRow >= 1 && cursorRow < first)
      first = cursorRow;
    for (int r = 0; r < shown; ++r)
      v.ModelRow[r] = first + r;
    for (int r = 0; r < BarRows; ++r)
      v.ModelRow[shown + r] = SessionRows + 1 + r;
  } else {
    // One or two rows leave no room for the session: two show model rows 24 and 25, one shows only
    // 25.
    for (int r = 0; r < v.Rows; ++r)
      v.ModelRow[r] = first + r;
  }
  return v;
}

int TerminalRow(const View &view, int modelRow) {
  for (int r = 0; r < view.Rows; ++r)
    if (view.ModelRow[r] == modelRow) return r + 1;
  return 0;
}

void Render(Shadow &shadow, const console::Screen &screen, const View &view, std::string &out) {
  for (int row = 1; row <= view.Rows; ++row) {
    int modelRow = view.ModelRow[row - 1];
    for (int col = 1; col <= view.Columns; ++col) {
      if (!Differs(shadow, screen, col, row, modelRow)) continue;
      MoveTo(shadow, screen, col, row, modelRow, out);
      DrawCell(shadow, view, screen.Cells[modelRow - 1][col - 1], col, row, out);
    }
  }
  // The cursor may stand just past the window's right edge (column 81).
  int x = Clamp(screen.CursorX, 1, view.Columns);
  int y = TerminalRow(view, Clamp(screen.CursorY, 1, console::Rows));
  // A window of one or two rows may not show the cursor's row; the cursor then rests on the top
  // row.
  if (y == 0) y = 1;
  if (shadow.X != x || shadow.Y != y) {
    AppendCursorTo(out, x, y);
    shadow.X = x;
    shadow.Y = y;
  }
}

void Render(Shadow &shadow, const console::Screen &screen, std::string &out) {
  Render(shadow, screen, MakeView(console::Columns, console::Rows, 1), out);
}

} // namespace vp::mirror

// The terminal mirror of the console screen (internal to platform/).
//
// Drawing is a pure step from what the terminal shows (the shadow) to what
// the screen model holds, so it can be checked without a terminal.
#ifndef VERIPORT_PLATFORM_MIRROR_H
#define VERIPORT_PLATFORM_MIRROR_H

#include <cstdint>
#include <string>

#include "platform/screen/cells.h"

namespace vp::mirror {

// Which part of the model a terminal shows: the columns from the left, and
// for each of its rows the model's row drawn there.
struct View {
  int Columns = console::Columns;
  int Rows = console::Rows;
  int ModelRow[console::Rows];
};

// The view on a terminal of `columns` x `rows`. One of 80 x 25 or more
// shows the model at its top left. A smaller one keeps both status-bar rows
// at its bottom and the cursor's row in sight: the session rows it cannot
// hold are dropped from the top, unless the cursor stands there. With
// `fromTop` (the program's end, whose notice is at the top) they are
// dropped from the bottom instead, unless the cursor stands there.
View MakeView(int columns, int rows, int cursorRow, bool fromTop = false);
// The terminal row that shows `modelRow`, 0 when none does.
int TerminalRow(const View &view, int modelRow);

// What the terminal shows, as far as we know, in terminal positions.
struct Shadow {
  console::Cell Cells[console::Rows][console::Columns];
  bool Known[console::Rows][console::Columns];
  std::uint8_t Attr; // the terminal's SGR state, when AttrKnown
  bool AttrKnown;
  int X, Y; // the terminal's cursor; 0 when unknown
};

// Nothing on the terminal is known: the next Render draws every cell.
void Forget(Shadow &shadow);

// Appends to `out` the bytes that bring the terminal from `shadow` to what
// `view` shows of `screen` (changed cells, then the cursor) and updates
// `shadow`. Appends nothing when the terminal already shows it.
void Render(Shadow &shadow, const console::Screen &screen, const View &view, std::string &out);
// The same on an 80 x 25 terminal.
void Render(Shadow &shadow, const console::Screen &screen, std::string &out);

// The SGR sequence for a PC attribute: ESC [ 0 ; fg ; bg [; 5] m.
void AppendSgr(std::string &out, std::uint8_t attr);
// ESC [ row ; col H.
void AppendCursorTo(std::string &out, int col, int row);

} // namespace vp::mirror

#endif

// The terminal mirror of the console screen (internal to platform/).
//
// Drawing is a pure step from what the terminal shows (the shadow) to what
// the screen model holds, so it can be checked without a terminal.
#ifndef VERIPORT_PLATFORM_MIRROR_H
#define VERIPORT_PLATFORM_MIRROR_H

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace vp::mirror {

// What the terminal shows, as far as we know.
struct Shadow {
  console::Cell Cells[console::Rows][console::Columns];
  bool Known[console::Rows][console::Columns];
  std::uint8_t Attr; // the terminal's SGR state, when AttrKnown
  bool AttrKnown;
  int X, Y; // the terminal's cursor; 0 when unknown
};

// Nothing on the terminal is known: the next Render draws every cell.
void Forget(Shadow &shadow);

// Appends to `out` the bytes that bring the terminal from `shadow` to
// `screen` (changed cells, then the cursor) and updates `shadow`. Appends
// nothing when the terminal already shows the screen.
void Render(Shadow &shadow, const console::Screen &screen, std::string &out);

// The SGR sequence for a PC attribute: ESC [ 0 ; fg ; bg [; 5] m.
void AppendSgr(std::string &out, std::uint8_t attr);
// ESC [ row ; col H.
void AppendCursorTo(std::string &out, int col, int row);

} // namespace vp::mirror

#endif

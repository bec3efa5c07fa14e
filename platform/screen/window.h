// The window kit: framed windows with a shadow over the local screen.
//
// A window saves what it and its shadow cover and gives it back when it is
// closed, cursor included. Only the local screen model is touched; nothing
// of this ever reaches the caller.
#ifndef VERIPORT_PLATFORM_WINDOW_H
#define VERIPORT_PLATFORM_WINDOW_H

#include <cstdint>
#include <string_view>

namespace vp::window {

// The frame style the dialer uses: double line, full-block shadow.
constexpr int DoubleFrameShadow = 7;
constexpr std::uint8_t ShadowAttr = 0x08; // dark grey on black

// Empties the window stack.
void Init();

// Opens a window over columns left..right, rows top..bottom (screen
// positions), frame in `fg` on `bg`, inside cleared to blanks in the same
// colours. The shadow falls down the column left of the window (rows
// top+1..bottom+1) and along the row below it (columns left..right-2).
// False when the stack is full or the window does not fit the screen.
bool Open(int left, int top, int right, int bottom, int fg, int bg, int style);
// Closes the newest window, restoring the screen under it and the cursor.
void Close();
int Depth();

// Writes the text at (col, row) in fg on bg without moving the cursor and
// without interpreting any byte; cut at column 80.
void WriteAt(int col, int row, int fg, int bg, std::string_view text);
// Moves the rows of the rectangle up by one, blanking its bottom row.
void ScrollUp(int left, int top, int right, int bottom);

} // namespace vp::window

#endif

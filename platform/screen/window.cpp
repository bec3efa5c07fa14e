/*
 * Draws framed boxes on the local screen model and later puts back what they covered, using a
 * stack of at most four saved records. Open copies the covered area, cursor, active window and
 * colour into the next record before it paints. Close pops the newest record and writes it all
 * back, so windows must close in the reverse order of opening. WriteAt and ScrollUp take screen
 * positions and do not consult the stack.
 */
#include "platform/screen/window.h"

#include "platform/screen/console.h"

namespace vp::window {
namespace {

constexpr int MaxDepth = 4;

struct SavedWindow {
  int Left, Top, Right, Bottom; // the saved area, shadow included
  int CursorX, CursorY;
  int WinLeft, WinTop, WinRight, WinBottom;
  std::uint8_t Attr;
  // Room for the full screen, so any rectangle Open accepts fits.
  console::Cell Cells[console::Columns * console::Rows];
};

struct WindowStack {
  SavedWindow Windows[MaxDepth];
  int Depth = 0;
};

WindowStack Stack;

// Foreground goes in bits 0-3, background in bits 4-6, and bit 7 stays clear: fg 15 on bg 1 gives
// 0x1F.
std::uint8_t MakeAttr(int fg, int bg) {
  return static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4));
}

void PutOne(int col, int row, std::uint8_t attr, char ch) {
  if (col < 1 || col > console::Columns || row < 1 || row > console::Rows) return;
  console::PutCells(col, row, attr, std::string_view(&ch, 1));
}

} // namespace

void Init() {
  // Drops the records without restoring the screen.
  Stack.Depth = 0;
}

int Depth() {
  return Stack.Depth;
}

bool Open(int left, int top, int right, int bottom, int fg, int bg, int style) {
  // Any other style gets the same frame without a shadow.
  bool shadow = style == DoubleFrameShadow;
  if (Stack.Depth >= MaxDepth) return false;
  // The shadow needs a column on the left and a row below.
  int minLeft = shadow ? 2 : 1, maxBottom = shadow ? console::Rows - 1 : console::Rows;
  // Refused before a record is taken, so a failed Open must not be matched by a Close.
  if (left < minLeft || top < 1 || right > console::Columns || bottom > maxBottom ||
      right - left < 1 || bottom - top < 1)
    return false;

  SavedWindow &w = Stack.Windows[Stack.Depth++];
  w.Left = shadow ? left - 1 : left;
  w.Top = top;
  w.Right = right;
  w.Bottom = shadow ? bottom + 1 : bottom;
  const console::Screen &s = console::TheScreen;
  w.CursorX = s.CursorX;
  w.CursorY = s.CursorY;
  w.WinLeft = s.Left;
  w.WinTop = s.Top;
  w.WinRight = s.Right;
  w.WinBottom = s.Bottom;
  w.Attr = s.Attr;
  console::SaveRect(w.Left, w.Top, w.Right, w.Bottom, w.Cells);

  std::uint8_t attr = MakeAttr(fg, bg);
  const char *h = "\xCD", *v = "\xBA";
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) {
      char ch = ' ';
      // Later tests overrule earlier ones, so a corner cell ends up with its corner character.
      if (row == top || row == bottom) ch = *h;
      if (col == left || col == right) ch = *v;
      if (row == top && col == left) ch = '\xC9';
      if (row == top && col == right) ch = '\xBB';
      if (row == bottom && col == left) ch = '\xC8';
      if (row == bottom && col == right) ch = '\xBC';
      PutOne(col, row, attr, ch);
    }
  if (shadow) {
    for (int row = top + 1; row <= bottom + 1; ++row)
      PutOne(left - 1, row, ShadowAttr, '\xDB');
    for (int col = left; col <= right - 2; ++col)
      PutOne(col, bottom + 1, ShadowAttr, '\xDB');
  }
  return true;
}

void Close() {
  if (Stack.Depth == 0) return;
  SavedWindow &w = Stack.Windows[--Stack.Depth];
  console::RestoreRect(w.Left, w.Top, w.Right, w.Bottom, w.Cells);
  console::SetWindow(w.WinLeft, w.WinTop, w.WinRight, w.WinBottom);
  console::TheScreen.CursorX = w.CursorX;
  console::TheScreen.CursorY = w.CursorY;
  console::SetAttr(w.Attr);
}

void WriteAt(int col, int row, int fg, int bg, std::string_view text) {
  if (row < 1 || row > console::Rows || col < 1 || col > console::Columns) return;
  // From column 78, 80 - 78 + 1 leaves room for 3 characters.
  std::size_t room = static_cast<std::size_t>(console::Columns - col + 1);
  if (text.size() > room) text = text.substr(0, room);
  console::PutCells(col, row, MakeAttr(fg, bg), text);
}

void ScrollUp(int left, int top, int right, int bottom) {
  console::ScrollRectUp(left, top, right, bottom);
}

} // namespace vp::window

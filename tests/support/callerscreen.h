// The caller's terminal program, emulated by libvterm: it reads code page
// 437 and, as an ANSI-BBS terminal does, homes the cursor on a screen clear
// (a VT terminal does not).
#ifndef VERIPORT_TESTS_SUPPORT_CALLERSCREEN_H
#define VERIPORT_TESTS_SUPPORT_CALLERSCREEN_H

#include <string>
#include <vterm.h>

#include "tests/support/pty.h"

namespace vpt {

struct CallerScreen {
  CallerScreen(int columns = 80, int rows = 25);
  ~CallerScreen();
  CallerScreen(const CallerScreen &) = delete;
  CallerScreen &operator=(const CallerScreen &) = delete;

  void SetRows(int rows);
  // Bytes the door sent, in any pieces.
  void Feed(const std::string &bytes);
  // 1-based rows; UTF-8, trailing blanks kept.
  std::string Row(int row) const;
  std::string Text() const; // every row, each ended by '\n'
  CellInfo Cell(int col, int row) const;
  // The text left of the cursor on its row.
  std::string BeforeCursor() const;

  VTerm *Term = nullptr;
  VTermScreen *Screen = nullptr;
  int Columns = 80, Rows = 25;
  std::string Held; // a screen clear cut by the end of a piece
};

} // namespace vpt

#endif

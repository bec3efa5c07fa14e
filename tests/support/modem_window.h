// The sysop's "Modem Interaction" window as it must look, cell by cell,
// written out from its layout on its own (not from the door's code), for
// the dialer's tests on the screen model and through the terminal.
#ifndef VERIPORT_TESTS_SUPPORT_MODEM_WINDOW_H
#define VERIPORT_TESTS_SUPPORT_MODEM_WINDOW_H

#include <string>

namespace vpt {

struct ModemWindowText {
  std::string Action;       // the action line
  std::string Commands[3];  // the command box, top row first
  std::string Responses[3]; // the response box, top row first
};

struct ModemWindowCell {
  unsigned char Char; // code page 437
  int Fg, Bg;
};

// True when (col, row) belongs to the window or its shadow; `out` is then
// what the cell must hold. Texts longer than a box show only the part that
// fits inside it.
inline bool ExpectedModemCell(const ModemWindowText &t, int col, int row, ModemWindowCell &out) {
  auto at = [](const std::string &s, int i) -> unsigned char {
    return i >= 0 && i < static_cast<int>(s.size()) ? static_cast<unsigned char>(s[i]) : ' ';
  };
  if ((col == 14 && row >= 7 && row <= 20) || (row == 20 && col >= 15 && col <= 68)) {
    out = {0xDB, 8, 0};
    return true;
  }
  if (col < 15 || col > 70 || row < 6 || row > 19) return false;
  // The outer frame, double line.
  bool top = row == 6, bottom = row == 19, left = col == 15, right = col == 70;
  if (top || bottom || left || right) {
    unsigned char ch = (top || bottom) ? 0xCD : 0xBA;
    if (top && left) ch = 0xC9;
    if (top && right) ch = 0xBB;
    if (bottom && left) ch = 0xC8;
    if (bottom && right) ch = 0xBC;
    out = {ch, 15, 3};
    if (top && col >= 33 && col < 33 + 21) out = {at("[ Modem Interaction ]", col - 33), 14, 3};
    return true;
  }
  out = {' ', 15, 3};
  if (row == 7) {
    if (col >= 18 && col < 28) out = {at("Action   :", col - 18), 8, 3};
    if (col >= 29 && col < 29 + 28) out = {at(t.Action, col - 29), 8, 3};
    return true;
  }
  // The two boxes: frame rows 9 and 13, 14 and 18, columns 17 to 68.
  for (int box = 0; box < 2; ++box) {
    int boxTop = box == 0 ? 9 : 14;
    const std::string title = box == 0 ? "[ Veriport ]" : "[ Modem ]";
    const std::string *lines = box == 0 ? t.Commands : t.Responses;
    if (row < boxTop || row > boxTop + 4 || col < 17 || col > 68) continue;
    bool edgeRow = row == boxTop || row == boxTop + 4;
    if (edgeRow || col == 17 || col == 68) {
      unsigned char ch = edgeRow ? 0xCD : 0xBA;
      if (row == boxTop && col == 17) ch = 0xC9;
      if (row == boxTop && col == 68) ch = 0xBB;
      if (row == boxTop + 4 && col == 17) ch = 0xC8;
      if (row == boxTop + 4 && col == 68) ch = 0xBC;
      out = {ch, 15, 3};
      if (row == boxTop && col >= 19 && col < 19 + static_cast<int>(title.size()))
        out = {at(title, col - 19), 14, 3};
    } else {
      out = {at(lines[row - boxTop - 1], col - 18), 2, 0};
    }
    return true;
  }
  return true;
}

} // namespace vpt

#endif

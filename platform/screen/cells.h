// The cells of the 80 x 25 PC text screen and its colours: the screen
// model the console draws into and the mirror copies to a terminal.
#ifndef VERIPORT_PLATFORM_CELLS_H
#define VERIPORT_PLATFORM_CELLS_H

#include <cstdint>

namespace vp::console {

constexpr int Columns = 80;
constexpr int Rows = 25;

struct Cell {
  std::uint8_t Char = ' ';
  std::uint8_t Attr = 7; // bits 0-3 foreground (3 bright), 4-6 background, 7 blink
};

struct Screen {
  Cell Cells[Rows][Columns];
  int Left = 1, Top = 1, Right = Columns, Bottom = Rows; // text window, screen positions
  int CursorX = 1, CursorY = 1;                          // screen positions
  std::uint8_t Attr = 7;                                 // current colour
};

// PC colour numbers 0-7 run blue-green-red, ANSI's red-green-blue: one
// table turns either into the other.
constexpr std::uint8_t PcAnsiColours[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The ANSI colour (0-7) of PC colour `pc` (0-7).
constexpr std::uint8_t AnsiColour(int pc) {
  return PcAnsiColours[pc];
}
// The PC colour (0-7) of ANSI colour `ansi` (0-7).
constexpr std::uint8_t PcColour(int ansi) {
  return PcAnsiColours[ansi];
}

} // namespace vp::console

#endif

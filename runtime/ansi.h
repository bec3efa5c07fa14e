// The local ANSI emulation: what an ANSI caller's terminal shows, drawn on
// the sysop's screen model.
#ifndef VERIPORT_RUNTIME_ANSI_H
#define VERIPORT_RUNTIME_ANSI_H

#include <cstdint>

#include "base/text.h"

namespace vp {

struct AnsiState {
  Text<40> Sequence; // empty: normal mode
  bool QuoteMode = false;
  std::uint8_t BrightOffset = 0;
  std::uint8_t SavedX = 0, SavedY = 0;
  // Where the last ESC [ H sent the cursor (screen position, up to 255):
  // pipe code 35 moves back there from wherever the cursor is.
  std::uint8_t CursorTargetX = 0; // column
  std::uint8_t CursorTargetY = 0; // row
};
extern AnsiState Ansi;

constexpr std::uint8_t DefaultAttr = 3; // cyan on black

void ResetAnsi();
void RenderAnsi(std::uint8_t ch);

} // namespace vp

#endif

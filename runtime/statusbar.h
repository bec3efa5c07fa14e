// The sysop's status bar in rows 24 and 25 of the local screen.
#ifndef VERIPORT_RUNTIME_STATUSBAR_H
#define VERIPORT_RUNTIME_STATUSBAR_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

constexpr int StatusColumn = 1;
constexpr int StatusRow = 24;
constexpr std::uint8_t StatusColour = 31; // bright white on blue
constexpr int StatusInterval = 1000;      // input polls between drawings

void DrawStatusBar();
// True when the bar has been drawn and a drawing now would change its
// text (the minutes left, the ANSI marker, the caller's details).
bool StatusBarStale();
void PutStatusText(int col, int row, std::uint8_t colour, std::string_view text);
String ProperCase(std::string_view text);
String PadRight(std::string_view text, unsigned width);
// NumberText is the text type's (base/text.h).

} // namespace vp

#endif

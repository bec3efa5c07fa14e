// Small helpers every part of the verifier uses.
#ifndef VERIPORT_DOOR_HELPERS_H
#define VERIPORT_DOOR_HELPERS_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

// A notice on the local screen only, through the plain console: a red
// "\xFE " and the text in yellow. Never sent to the caller, so it works
// before the session exists as well as after. Without a sysop's terminal
// the text also goes to standard error as plain text.
void ShowNotice(std::string_view text);
// PrintLine of the text behind enough blanks to centre what is visible of
// it on 80 columns.
void PrintCentred(std::string_view text);
// The text without its pipe codes ('|' and the two characters after it).
String StripPipeCodes(std::string_view text);
String IntToText(std::int16_t n);
// LF then CR, raw: the door's blank line between menu texts.
void NewLine();

} // namespace vp

#endif

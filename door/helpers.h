// Small helpers every part of the verifier uses.
#ifndef VERIPORT_DOOR_HELPERS_H
#define VERIPORT_DOOR_HELPERS_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "runtime/notice.h"

namespace vp {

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

// Caller screening: the sysop's four files that refuse or rewrite the
// number the door is about to call back.
#ifndef VERIPORT_DOOR_SCREENING_H
#define VERIPORT_DOOR_SCREENING_H

#include <string_view>

#include "base/text.h"

namespace vp {

// Set by ScreenCaller, read by the call-back verifier.
extern bool Noway;
extern bool LongDistance;

// Screens `number` for the user; true when the call may be made. `dial`
// receives the number in the form in which it is dialled.
bool ScreenCaller(std::string_view userName, std::string_view number, String &dial);

// A rules-file line split into its prefix and replacement (text before and
// after the first '/'; no '/' gives an empty prefix). False for a comment
// (a line holding ';').
bool ParseRule(std::string_view line, String &prefix, String &replacement);

} // namespace vp

#endif

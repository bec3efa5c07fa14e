// Caller screening: the sysop's four files that refuse or rewrite the
// number the door is about to call back.
#ifndef VERIPORT_DOOR_SCREENING_H
#define VERIPORT_DOOR_SCREENING_H

#include <string_view>

#include "base/text.h"

namespace vp {

// What screening decides for one number.
struct Screening {
  bool Noway = false;        // the call may not be made
  bool LongDistance = false; // a long-distance number (allowed or not)
  String Dial;               // the number in the form in which it is dialled
};

// Screens `number` for the user.
Screening ScreenCaller(std::string_view userName, std::string_view number);

// A rules-file line split into its prefix and replacement (text before and
// after the first '/'; no '/' gives an empty prefix). False for a comment
// (a line holding ';').
bool ParseRule(std::string_view line, String &prefix, String &replacement);

} // namespace vp

#endif

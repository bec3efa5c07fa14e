// The sysop's one-line notices: the door's start-up complaints and the
// runtime's own.
#ifndef VERIPORT_RUNTIME_NOTICE_H
#define VERIPORT_RUNTIME_NOTICE_H

#include <string_view>

namespace vp {

// A notice on the local screen only, through the plain console: a red
// "\xFE " and the text in yellow. Never sent to the caller, so it works
// before the session exists as well as after. Without a sysop's terminal
// the text also goes to standard error, "\xFE " first, as the screen has it.
void ShowNotice(std::string_view text);

} // namespace vp

#endif

// A local session on a clean screen model, for tests that run the door
// runtime in process. Header only: it needs the runtime, which not every
// user of the test support links.
#ifndef VERIPORT_TESTS_SUPPORT_LOCAL_SESSION_H
#define VERIPORT_TESTS_SUPPORT_LOCAL_SESSION_H

#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace vpt {

// Whole screen cleared in colour 7, no keys waiting, a fresh local session
// (TTY, no page pausing) and the output, ANSI and input state of a start.
inline void StartLocalSession() {
  static bool once = (vp::console::Init(), true);
  (void)once;
  vp::keyboard::FlushTypeAhead();
  vp::console::SetWindow(1, 1, vp::console::Columns, vp::console::Rows);
  vp::console::SetAttr(7);
  vp::console::ClearWindow();
  vp::Session = vp::SessionInfo{};
  vp::Session.LocalSession = true;
  vp::ResetOutput();
  vp::ResetAnsi();
  vp::ResetInput();
}

} // namespace vpt

#endif

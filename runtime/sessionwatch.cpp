// The session's part in every wait that is not a key wait (a key wait
// checks the same before it sleeps): a caller gone or idle too long ends
// the door there too, and the status bar follows what it shows.
#include "platform/line/serial.h"
#include "platform/os/program.h"
#include "platform/os/wait.h"
#include "runtime/serial.h"
#include "runtime/statusbar.h"

namespace vp {

namespace {

int WatchSource = -1;

bool WatchBeforeWait(void *, const wait::Request &r) {
  // The session's end drains the line through these waits.
  if (r.What != wait::Kind::Output || program::Ending() || !serial::IsOpen()) return false;
  CheckCarrier();
  if (StatusBarStale()) DrawStatusBar();
  return false;
}

} // namespace

// In session.cpp, once the line is open.
void WatchSessionInWaits() {
  wait::Remove(WatchSource);
  WatchSource = wait::Add({wait::Role::Other, nullptr, nullptr, WatchBeforeWait, nullptr});
}

} // namespace vp

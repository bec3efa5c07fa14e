// The door's wait for another program's file lock: a key wait without the
// key, so carrier loss, signals and the status bar are seen meanwhile.
#include "platform/files/filelock.h"
#include "runtime/input.h"

namespace vp {

namespace {

void DoorLockWaitStep(unsigned ms) {
  KeyWaiting();     // ends the door on carrier loss; counts a status-bar poll
  IdleSleepFor(ms); // acts on signals, keeps the sysop's screen and the line going
}

} // namespace

void InstallLockWait() {
  dos::SetLockWaitStep(DoorLockWaitStep);
}

} // namespace vp

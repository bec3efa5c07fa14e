#include "runtime/sessioninfo.h"

#include "platform/os/program.h"

namespace vp {

SessionInfo Session;

namespace {

// Only a placeholder: the exit hook sets the code the BBS sees.
constexpr int ExitThroughHook = 255;

} // namespace

void ExitDoor(ExitReason reason) {
  Session.EndReason = reason;
  program::Halt(ExitThroughHook);
}

} // namespace vp

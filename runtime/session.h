// The session's start-up: the session record (runtime/sessioninfo.h) filled
// from the drop file, the port opened, the exit hook installed.
#ifndef VERIPORT_RUNTIME_SESSION_H
#define VERIPORT_RUNTIME_SESSION_H

#include "runtime/sessioninfo.h"

namespace vp {

// Starts the session: resets the runtime's state, reads the drop file,
// decides local or remote, opens the port, installs the exit hook.
void OpenSession();

} // namespace vp

#endif

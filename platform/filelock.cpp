#include "platform/filelock.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/program.h"

namespace vp::dos {

bool LockRange(int fd, short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  // Locks of the open file description, so two opens of one file in one
  // process do not share (and silently drop) each other's locks.
  int cmd = F_OFD_SETLKW;
  for (;;) {
    if (::fcntl(fd, cmd, &fl) == 0) return true;
    if (errno == EINTR) {
      // A node stuck behind another's lock must still end on SIGTERM.
      program::CheckSignals();
      continue;
    }
    if (errno == EINVAL && cmd == F_OFD_SETLKW) {
      cmd = F_SETLKW; // a kernel without OFD locks
      fl.l_pid = 0;
      continue;
    }
    return false;
  }
}

} // namespace vp::dos

// Byte-range locks between the nodes, shared by the record and text files.
#ifndef VERIPORT_PLATFORM_FILELOCK_H
#define VERIPORT_PLATFORM_FILELOCK_H

#include <sys/types.h>

namespace vp::dos {

// Sets (F_RDLCK, F_WRLCK) or releases (F_UNLCK) the lock of `len` bytes
// from `start` (0: to the end of the file), waiting for another node's
// lock. False when the file system refuses locks.
bool LockRange(int fd, short type, off_t start, off_t len);

} // namespace vp::dos

#endif

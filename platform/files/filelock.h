// Byte-range locks between the nodes, shared by the record and text files.
#ifndef VERIPORT_PLATFORM_FILELOCK_H
#define VERIPORT_PLATFORM_FILELOCK_H

#include <string_view>
#include <sys/types.h>

namespace vp::dos {

// How long a program waits for another program's lock before it ends with
// a run-time error naming the file: long enough for any one operation of
// ours, short enough that a stuck holder is found.
constexpr unsigned LockWaitSeconds = 30;

// One step of the wait for a lock, at most `ms` long. The door's runtime
// installs one that keeps watching the line and the status bar like a key
// wait; without it, the step is a plain wait (which acts on signals).
using LockWaitStep = void (*)(unsigned ms);
void SetLockWaitStep(LockWaitStep step);

// Sets (F_RDLCK, F_WRLCK) or releases (F_UNLCK) the lock of `len` bytes
// from `start` (0: to the end of the file and past it). While another
// program holds a conflicting lock it waits in steps; after LockWaitSeconds
// it ends the program with run-time error 33 naming `name`. False when the
// file system refuses locks.
bool LockRange(int fd, short type, off_t start, off_t len, std::string_view name);

// The same lock taken only if no other program holds a conflicting one:
// 1 when taken, 0 when another holds it (nothing waited for), -1 when the
// file system refuses locks.
int TryLockRange(int fd, short type, off_t start, off_t len);

} // namespace vp::dos

#endif

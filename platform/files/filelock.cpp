#include "platform/files/filelock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/os/wait.h"

namespace vp::dos {

namespace {

constexpr unsigned StepMs = 10;

// The program's one sleeping place: it acts on signals first.
void PlainStep(unsigned ms) {
  wait::ForInput(ms);
}

LockWaitStep Step = PlainStep;

// Real time, whatever clock the door's waits run on: the limit is the
// sysop's, not the session's.
long long NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One try of F_OFD_SETLK (F_SETLK on a kernel without OFD locks, which
// `cmd` then remembers): 0 when set, else the errno of the refusal.
int SetOnce(int fd, struct flock &fl, int &cmd) {
  for (;;) {
    if (::fcntl(fd, cmd, &fl) == 0) return 0;
    if (errno == EINVAL && cmd == F_OFD_SETLK) {
      cmd = F_SETLK;
      fl.l_pid = 0;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

struct flock Range(short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

bool Refused(int err) {
  return err == EAGAIN || err == EACCES;
}

} // namespace

void SetLockWaitStep(LockWaitStep step) {
  Step = step ? step : PlainStep;
}

int TryLockRange(int fd, short type, off_t start, off_t len) {
  struct flock fl = Range(type, start, len);
  int cmd = F_OFD_SETLK;
  int err = SetOnce(fd, fl, cmd);
  if (err == 0) return 1;
  return Refused(err) ? 0 : -1;
}

bool LockRange(int fd, short type, off_t start, off_t len, std::string_view name) {
  struct flock fl = Range(type, start, len);
  // Locks of the open file description, so two opens of one file in one
  // process do not share (and silently drop) each other's locks.
  int cmd = F_OFD_SETLK;
  long long began = -1;
  for (;;) {
    int err = SetOnce(fd, fl, cmd);
    if (err == 0) return true;
    if (!Refused(err)) return false;
    long long now = NowMs();
    if (began < 0) began = now;
    if (now - began >= static_cast<long long>(LockWaitSeconds) * 1000)
      RunError(LockViolation, name);
    // Once the program ends, only the wait: the line and the signals have
    // already had their say.
    if (program::Ending())
      ::poll(nullptr, 0, StepMs);
    else
      Step(StepMs);
    // A step that returns at once (input it leaves waiting, a fake clock)
    // must not turn the wait into a spin.
    long long spent = NowMs() - now;
    if (spent < StepMs) ::poll(nullptr, 0, static_cast<int>(StepMs - spent));
  }
}

} // namespace vp::dos

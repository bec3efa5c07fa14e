// A descriptor the program opened, closed when its owner goes: on every
// path out, a run-time error or a fuzzer's end of one input included.
#ifndef VERIPORT_PLATFORM_OWNEDFD_H
#define VERIPORT_PLATFORM_OWNEDFD_H

#include <unistd.h>

namespace vp {

struct OwnedFd {
  OwnedFd() = default;
  explicit OwnedFd(int fd) : N(fd) {}
  OwnedFd(OwnedFd &&o) noexcept : N(o.Release()) {}
  OwnedFd &operator=(OwnedFd &&o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { Reset(); }

  // Stands for the descriptor in the system calls (-1: none).
  operator int() const { return N; }
  int Get() const { return N; }
  // Hands the descriptor over; the owner has none after it.
  int Release() {
    int n = N;
    N = -1;
    return n;
  }
  // Closes the one held (if any) and takes `fd`.
  void Reset(int fd = -1) {
    if (N >= 0) ::close(N);
    N = fd;
  }
  // Closes it now; close's result, 0 when there was none.
  int Close() { return N < 0 ? 0 : ::close(Release()); }

private:
  int N = -1;
};

} // namespace vp

#endif

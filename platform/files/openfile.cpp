// The one open of the files the programs read, write and append.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"

namespace vp::dos {

namespace {

bool Usable(const struct stat &st, bool devices) {
  return S_ISREG(st.st_mode) || (devices && S_ISCHR(st.st_mode));
}

} // namespace

OwnedFd OpenRegular(const std::string &path, int flags, int *error, bool devices) {
  // Looked at before the open so that no device is opened by chance (a
  // serial port would raise DTR), and again after it for one put in its
  // place meanwhile; O_NONBLOCK keeps a FIFO's open from waiting for its
  // other end, and a device's writes from waiting.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!Usable(st, devices)) {
      *error = AccessDenied;
      return OwnedFd();
    }
  } else if (errno != ENOENT || !(flags & O_CREAT)) {
    *error = ErrorFromErrno(errno);
    return OwnedFd();
  }
  int opened;
  do
    opened = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  while (opened < 0 && errno == EINTR);
  OwnedFd fd(opened);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return fd;
  }
  if (::fstat(fd, &st) != 0 || !Usable(st, devices)) {
    *error = AccessDenied;
    return OwnedFd();
  }
  return fd;
}

} // namespace vp::dos

#include "platform/line/stdioline.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vp::stdioline {
namespace {

// Standard input or output may be blocking and are shared with the BBS: a
// transfer goes only as far as poll says it can, and a write that could
// block is made non-blocking for its own duration.
long WriteOut(line::Port &, const std::uint8_t *bytes, std::size_t n) {
  pollfd p = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) < 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
  if (!(p.revents & POLLOUT)) return 0;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  bool blocking = flags >= 0 && !(flags & O_NONBLOCK);
  if (blocking) fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
  long r = line::NoWait([&] { return write(STDOUT_FILENO, bytes, n); }, false);
  if (blocking) fcntl(STDOUT_FILENO, F_SETFL, flags);
  return r;
}

long ReadIn(line::Port &, std::uint8_t *bytes, std::size_t n) {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  if (!(p.revents & POLLIN)) return p.revents & (POLLERR | POLLHUP | POLLNVAL) ? -1 : 0;
  return line::NoWait([&] { return read(STDIN_FILENO, bytes, n); }, true);
}

// A socket is shut down, anything else is let go of (the BBS sees the end
// once the door is gone).
void HangUp(line::Port &) {
  if (shutdown(STDOUT_FILENO, SHUT_RDWR) == 0) return;
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  close(null);
}

// Standard input and output stay open: the program's end closes them.
void Close(line::Line &l) {
  line::Release(static_cast<line::Port &>(l));
}

// Bytes pass as they are; what a pipe or terminal holds is not known,
// what was written has left: the shared operations.
constexpr line::Ops StdioOps = {
    .Close = Close,
    .Write = WriteOut,
    .Read = ReadIn,
    .HangUp = HangUp,
};

} // namespace

line::Line *Open(std::string_view setting) {
  if (setting != "stdio") {
    errno = EINVAL;
    return nullptr;
  }
  line::Port &p = *line::Make<line::Port>(StdioOps);
  line::Attach(p, STDIN_FILENO);
  // Output apart from input (two pipes): the waits sleep on its room there.
  struct stat in, out;
  if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 || in.st_ino != out.st_ino ||
      in.st_dev != out.st_dev)
    p.OutFd = STDOUT_FILENO;
  return &p;
}

bool Claimed() {
  static const char Prefix[] = "VERIPORT_COM";
  for (char **e = environ; *e; ++e) {
    if (std::strncmp(*e, Prefix, sizeof Prefix - 1) != 0) continue;
    const char *eq = std::strchr(*e, '=');
    if (eq && std::strcmp(eq + 1, "stdio") == 0) return true;
  }
  return false;
}

} // namespace vp::stdioline

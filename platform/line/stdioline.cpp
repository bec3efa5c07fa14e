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
long WriteOut(int, const std::uint8_t *bytes, std::size_t n) {
  pollfd p = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) < 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
  if (!(p.revents & POLLOUT)) return 0;
  int flags = fcntl(STDOUT_FILENO, F_GETFL);
  bool blocking = flags >= 0 && !(flags & O_NONBLOCK);
  if (blocking) fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
  ssize_t r;
  do {
    r = write(STDOUT_FILENO, bytes, n);
  } while (r < 0 && errno == EINTR);
  int error = errno;
  if (blocking) fcntl(STDOUT_FILENO, F_SETFL, flags);
  if (r >= 0) return r;
  return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
}

long ReadIn(int, std::uint8_t *bytes, std::size_t n) {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  if (!(p.revents & POLLIN)) return p.revents & (POLLERR | POLLHUP | POLLNVAL) ? -1 : 0;
  ssize_t r;
  do {
    r = read(STDIN_FILENO, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return r;
  return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// What a pipe or terminal holds is not known; what was written has left.
std::size_t Unsent(int) {
  return 0;
}

struct Stdio {
  line::Port P{WriteOut, ReadIn, Unsent};
};

Stdio TheStdio;

void Put(std::uint8_t byte) {
  line::Queue(TheStdio.P, &byte, 1);
}

void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  line::QueueAll(TheStdio.P, bytes, n);
}

std::uint8_t Get() {
  return line::Get(TheStdio.P);
}

bool ReceiveReady() {
  return line::HasInput(TheStdio.P);
}

bool TransmitEmpty() {
  return line::TransmitEmpty(TheStdio.P);
}

bool Carrier() {
  line::ReceiveIfDue(TheStdio.P);
  return line::Usable(TheStdio.P);
}

// Dropping DTR ends the connection: a socket is shut down, anything else
// is let go of (the BBS sees the end once the door is gone).
void SetDtr(bool raise) {
  if (raise || !line::Usable(TheStdio.P)) return;
  line::Drain(TheStdio.P, 2000);
  if (shutdown(STDOUT_FILENO, SHUT_RDWR) != 0) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  line::MarkGone(TheStdio.P);
}

void SetParams(std::uint8_t) {}

void PurgeOutput() {
  txq::Clear(TheStdio.P.Tx);
}

void PurgeInput() {
  line::ClearInput(TheStdio.P);
}

void Pump() {
  line::Flush(TheStdio.P);
  TheStdio.P.CheckFresh = true;
}

// Standard input and output stay open: the program's end closes them.
void Close() {
  line::Release(TheStdio.P);
}

constexpr line::Ops StdioOps = {false,   Put,    Get,       ReceiveReady, TransmitEmpty,
                                Carrier, SetDtr, SetParams, PurgeOutput,  PurgeInput,
                                Pump,    Close,  PutBytes};

} // namespace

const line::Ops *Open(std::string_view setting) {
  if (setting != "stdio") {
    errno = EINVAL;
    return nullptr;
  }
  line::Attach(TheStdio.P, STDIN_FILENO);
  // Output apart from input (two pipes): the waits sleep on its room there.
  struct stat in, out;
  if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0 || in.st_ino != out.st_ino ||
      in.st_dev != out.st_dev)
    TheStdio.P.OutFd = STDOUT_FILENO;
  return &StdioOps;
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

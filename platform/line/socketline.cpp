#include "platform/line/socketline.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/decimal.h"
#include "platform/os/ownedfd.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"

namespace vp::socketline {
namespace {

constexpr int ConnectTimeoutMs = 5000;

int Fail(int error) {
  errno = error;
  return -1;
}

// Keys, echoes and modem commands go one at a time; they must not wait for
// more to join them (a byte held back counts as the line still sending).
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits for a non-blocking connect to finish; true when it succeeded, else
// errno says why.
bool Connected(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, ConnectTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) errno = ETIMEDOUT;
  if (r <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return false;
  errno = error;
  return error == 0;
}

} // namespace

long Number(std::string_view s) {
  std::int64_t n = 0;
  if (s.size() > 9 || !ParseDigits(s, 1000000000, n)) return -1;
  return static_cast<long>(n);
}

int TakeInherited(std::string_view number) {
  long fd = Number(number);
  if (fd < 0) return Fail(EINVAL);
  int d = static_cast<int>(fd);
  struct stat st;
  if (fstat(d, &st) != 0) return -1;
  if (!S_ISSOCK(st.st_mode)) return Fail(ENOTSOCK);
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(d, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return -1;
  if (type != SOCK_STREAM) return Fail(EPROTOTYPE);
  sockaddr_storage peer;
  socklen_t peerLen = sizeof peer;
  if (getpeername(d, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) return -1;
  NoDelay(d);
  return d;
}

// HOST:PORT looked up; null when malformed or unknown.
addrinfo *Lookup(std::string_view host, std::string_view port, bool passive) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  long portNumber = Number(port);
  errno = EINVAL;
  if (host.empty() || portNumber < 1 || portNumber > 65535) return nullptr;
  char hostName[256], portName[8];
  if (host.size() >= sizeof hostName) return nullptr;
  std::memcpy(hostName, host.data(), host.size());
  hostName[host.size()] = 0;
  std::memcpy(portName, port.data(), port.size());
  portName[port.size()] = 0;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo *found = nullptr;
  if (getaddrinfo(hostName, portName, &hints, &found) != 0) {
    errno = EHOSTUNREACH;
    return nullptr;
  }
  return found;
}

// A new socket of `flags` on the first address `found` that `use` succeeds
// with (one it fails with is closed), else -1 with errno of the last
// failure. Frees what was found.
template <class Use> int FirstThatWorks(addrinfo *found, int flags, Use use) {
  int fd = -1;
  for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | flags, a->ai_protocol);
    if (fd < 0) continue;
    if (!use(fd, *a)) {
      int why = errno;
      close(fd);
      fd = Fail(why);
    }
  }
  int why = errno;
  freeaddrinfo(found);
  errno = why;
  return fd;
}

int Connect(std::string_view where) {
  std::size_t colon = where.rfind(':');
  if (colon == std::string_view::npos) return Fail(EINVAL);
  addrinfo *found = Lookup(where.substr(0, colon), where.substr(colon + 1), false);
  if (!found) return -1;
  int fd = FirstThatWorks(found, SOCK_NONBLOCK | SOCK_CLOEXEC, [](int s, const addrinfo &a) {
    return connect(s, a.ai_addr, a.ai_addrlen) == 0 || (errno == EINPROGRESS && Connected(s));
  });
  if (fd >= 0) NoDelay(fd);
  return fd;
}

int Listen(std::string_view where) {
  std::size_t colon = where.rfind(':');
  bool hostGiven = colon != std::string_view::npos && where.substr(0, colon) != "";
  addrinfo *found = Lookup(hostGiven ? where.substr(0, colon) : "127.0.0.1",
                           colon == std::string_view::npos ? where : where.substr(colon + 1), true);
  if (!found) return -1;
  return FirstThatWorks(found, SOCK_CLOEXEC, [](int s, const addrinfo &a) {
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(s, a.ai_addr, a.ai_addrlen) == 0 && listen(s, 1) == 0;
  });
}

int AcceptOne(std::string_view where) {
  // Closed on every way out: a signal ends the wait below through Halt.
  OwnedFd listener(Listen(where));
  if (listener < 0) return -1;
  // Until a caller comes the sysop's screen would stay blank, like a hung door.
  std::string waiting = "Waiting for a telnet caller at ";
  waiting += where;
  console::WriteLine(waiting);
  console::Flush();
  int fd = -1;
  while (fd < 0) {
    program::CheckSignals();
    // Asleep until a caller or a signal (its handler writes the pipe).
    pollfd p[2] = {{listener, POLLIN, 0}, {program::SignalFd(), POLLIN, 0}};
    if (poll(p, p[1].fd >= 0 ? 2 : 1, p[1].fd >= 0 ? -1 : 200) <= 0 || !(p[0].revents & POLLIN))
      continue;
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
  }
  listener.Close();
  if (fd >= 0) NoDelay(fd);
  return fd;
}

long Send(line::Port &p, const std::uint8_t *bytes, std::size_t n) {
  return line::NoWait([&] { return send(p.Fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL); }, false);
}

long Recv(line::Port &p, std::uint8_t *bytes, std::size_t n) {
  return line::NoWait([&] { return recv(p.Fd, bytes, n, MSG_DONTWAIT); }, true);
}

std::size_t Unsent(line::Port &p) {
  int unsent = 0;
  if (ioctl(p.Fd, SIOCOUTQNSD, &unsent) != 0 || unsent < 0) return 0;
  return static_cast<std::size_t>(unsent);
}

} // namespace vp::socketline

/*
 * Gives tests both ends of loopback TCP connections and starts the program under test on one of
 * them. ConnectedPair makes the two ends in this process; RunDoor hands the door's end to a forked
 * child, while the test works the other end through a TelnetCaller. A caller's bytes come in
 * through Pump, which appends them to Raw and notes a lost connection in Gone; the two waiting
 * functions repeat it until their condition holds or their deadline passes. Telnet parsing starts
 * afresh from the whole of Raw, so no parser state is kept between reads.
 */
#include "tests/support/telnetpeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vpt {

namespace {

// The address keeps port 0, so the kernel picks a free one and getsockname reads it back. `port`
// is written on success only.
int Listener(int &port) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(l);
    return -1;
  }
  port = ntohs(a.sin_port);
  return l;
}

} // namespace

TcpPair ConnectedPair() {
  TcpPair p;
  int port = 0;
  int l = Listener(port);
  if (l < 0) return p;
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // One thread can play both sides: the kernel completes this connect through the listen queue,
  // before accept is called.
  if (c < 0 || connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(l);
    if (c >= 0) close(c);
    return p;
  }
  int d = accept(l, nullptr, nullptr); // inheritable
  close(l);
  if (d < 0) {
    close(c);
    return p;
  }
  // Set only after connect, which on a non-blocking socket could return with EINPROGRESS before
  // the connection stands.
  fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
  p.Door = d;
  p.Caller = c;
  return p;
}

int FreePort() {
  int port = -1;
  int l = Listener(port);
  if (l < 0) return -1;
  close(l);
  return port;
}

bool Listening(int port) {
  // State 0A in the kernel's table.
  char want[16];
  // The table shows address and port in hex, the address in little-endian byte order: port 8080 is
  // looked for as "0100007F:1F90".
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

int Dial(int port, int receiveBuffer) {
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return -1;
  // Must come before connect, because TCP settles the window scale in the handshake.
  if (receiveBuffer > 0) setsockopt(c, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(c);
    return -1;
  }
  fcntl(c, F_SETFL, fcntl(c, F_GETFL) | O_NONBLOCK);
  return c;
}

TelnetView ParseTelnet(const std::string &raw) {
  TelnetView v;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    if (b != 255) {
      v.Data += raw[i];
      continue;
    }
    // A lone 255 at the end is left for a later parse, when its next byte is there. Data therefore
    // only grows as Raw does, and positions in it stay valid.
    if (i + 1 >= raw.size()) break;
    unsigned char c = static_cast<unsigned char>(raw[i + 1]);
    if (c == 255) {
      v.Data += raw[i + 1];
      ++i;
    } else if (c >= 251 && i + 2 < raw.size()) {
      // The bytes 255 251 1 become one command; while the third is still to come, the branch below
      // stores the first two.
      v.Commands.push_back(raw.substr(i, 3));
      i += 2;
    } else {
      v.Commands.push_back(raw.substr(i, 2));
      ++i;
    }
  }
  return v;
}

std::string TelnetCommand(int verb, int option) {
  // Built from a list of characters, so option 0 stays as a third byte instead of ending the
  // string.
  return std::string{'\xFF', static_cast<char>(verb), static_cast<char>(option)};
}

void Pump(TelnetCaller &c, std::chrono::milliseconds wait) {
  if (c.Fd < 0 || c.Gone) return;
  pollfd p = {c.Fd, POLLIN, 0};
  // `wait` limits only the wait for the first bytes. The loop then drains the socket until a read
  // would block, so Fd has to be non-blocking.
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = read(c.Fd, buf, sizeof buf);
    if (n > 0) {
      c.Raw.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.Gone = true;
    return;
  }
}

void Send(TelnetCaller &c, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a closed peer gives an error here, not a SIGPIPE that would end the test.
    ssize_t n = send(c.Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p = {c.Fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

std::size_t WaitForData(TelnetCaller &c, const std::string &text, std::size_t from,
                        std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string data = ParseTelnet(c.Raw).Data;
    std::size_t at = data.find(text, from);
    // The result can serve as the next `from`: a five-byte text found at 10 gives 15.
    if (at != std::string::npos) return at + text.size();
    // Checked after the search, so even a zero timeout looks at what has already arrived.
    if (std::chrono::steady_clock::now() >= until) return std::string::npos;
    Pump(c, std::chrono::milliseconds(20));
  }
}

bool WaitGone(TelnetCaller &c, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!c.Gone && std::chrono::steady_clock::now() < until)
    Pump(c, std::chrono::milliseconds(20));
  return c.Gone;
}

namespace {

enum class Hand { Variable, Stdio, Bare };

int RunDoor(const std::string &program, const std::string &cwd, int connection, int fd, Hand hand,
            const std::vector<std::string> &env, const std::string &errPath,
            const std::vector<std::string> &args) {
  std::vector<char *> argv = {const_cast<char *>(program.c_str())};
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  // The parent leaves here, also with -1 when fork failed; the rest runs in the child.
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(97);
  // Drops an inherited setting before `env` is applied, so with Hand::Bare only `env` can set it.
  // The other two hands overwrite it below.
  unsetenv("VERIPORT_COM1");
  for (const std::string &e : env)
    putenv(const_cast<char *>(e.c_str()));
  if (hand != Hand::Stdio) {
    if (connection < 0 && fd >= 0) close(fd);
    if (connection >= 0 && connection != fd && dup2(connection, fd) < 0) _exit(96);
    if (hand == Hand::Variable) {
      std::string setting = "telnet-fd:" + std::to_string(fd);
      setenv("VERIPORT_COM1", setting.c_str(), 1);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  } else {
    dup2(connection, STDIN_FILENO);
    dup2(connection, STDOUT_FILENO);
    setenv("VERIPORT_COM1", "stdio", 1);
  }
  if (!errPath.empty()) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
  }
  execv(program.c_str(), argv.data());
  // _exit skips the exit handlers and buffered output copied from the test process. The codes 96,
  // 97 and 127 tell which step failed.
  _exit(127);
}

} // namespace

int RunDoorOnConnection(const std::string &program, const std::string &cwd, int connection, int fd,
                        const std::vector<std::string> &env, const std::string &errPath,
                        const std::vector<std::string> &args) {
  return RunDoor(program, cwd, connection, fd, fd >= 0 ? Hand::Variable : Hand::Stdio, env, errPath,
                 args);
}

int RunDoorHandingOver(const std::string &program, const std::string &cwd, int connection, int fd,
                       const std::vector<std::string> &env, const std::string &errPath,
                       const std::vector<std::string> &args) {
  return RunDoor(program, cwd, connection, fd, Hand::Bare, env, errPath, args);
}

} // namespace vpt

#include "platform/screen/plainout.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/program.h"
#include "platform/screen/cp437.h"

namespace vp::plainout {

namespace detail {
Room Free;
} // namespace detail

namespace {

using detail::Free;

constexpr std::size_t Capacity = 65536;
// A terminal shows progress: what is gathered goes out this often, looked
// at each time this many bytes more are gathered.
constexpr long long TerminalPaceMs = 100;
constexpr std::size_t TerminalLookBytes = 4096;

struct Output {
  bool Known = false;
  int Fd = STDOUT_FILENO;
  bool Owned = false;    // Fd is a description of our own, non-blocking
  bool Socket = false;   // written with MSG_DONTWAIT instead
  bool MayStall = false; // a pipe, terminal or socket: its reader sets the pace
  bool Terminal = false;
  bool Broken = false; // a write failed for good: the rest is dropped
  long long LastWriteMs = 0;
};

Output Out;
char Buffer[Capacity];

long long NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::size_t Gathered() {
  return Free.At ? static_cast<std::size_t>(Free.At - Buffer) : 0;
}

// The room the fast path may fill before the slow path looks again.
void SetLimit() {
  char *end = Buffer + Capacity;
  Free.Limit = Out.Terminal && end - Free.At > static_cast<std::ptrdiff_t>(TerminalLookBytes)
                   ? Free.At + TerminalLookBytes
                   : end;
}

// A pipe or terminal is written through a description of its own opened
// non-blocking, so that a reader who stops holds us only in a wait that a
// signal ends; the shared one (a shell's terminal) keeps its flags. Where
// that open is refused, the shared one is written and a signal still
// interrupts its blocking write.
void Look() {
  Out = Output{};
  Out.Known = true;
  Out.LastWriteMs = NowMs();
  Free.At = Buffer;
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    Out.MayStall = true;
    Out.Terminal = ::isatty(STDOUT_FILENO) == 1;
    if (S_ISSOCK(st.st_mode)) {
      Out.Socket = true;
    } else {
      int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat again;
      if (fd >= 0 && ::fstat(fd, &again) == 0 && again.st_dev == st.st_dev &&
          again.st_ino == st.st_ino && again.st_rdev == st.st_rdev) {
        Out.Fd = fd;
        Out.Owned = true;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  Free.Plain = !Out.Terminal;
  SetLimit();
}

ssize_t WriteSome(const char *bytes, std::size_t n) {
  if (Out.Socket) return ::send(Out.Fd, bytes, n, MSG_DONTWAIT);
  return ::write(Out.Fd, bytes, n);
}

// Writes from `bytes` until all is written, the output would block
// (`wait` false) or a signal is caught; how much went.
std::size_t WriteOut(const char *bytes, std::size_t n, bool wait) {
  std::size_t done = 0;
  while (done < n && !Out.Broken) {
    ssize_t put = WriteSome(bytes + done, n - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) {
      if (program::SignalPending()) break;
      continue;
    }
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait || program::SignalPending()) break;
      // Until the reader takes more or a signal comes; nothing else is due.
      pollfd p[2] = {{Out.Fd, POLLOUT, 0}, {program::SignalFd(), POLLIN, 0}};
      int ready = ::poll(p, p[1].fd >= 0 ? 2 : 1, -1);
      if (ready > 0 && (p[1].revents & POLLIN)) break;
      continue;
    }
    // Nobody reads any more (EPIPE, EIO): the screen is lost, the run
    // and its files go on.
    Out.Broken = true;
  }
  Out.LastWriteMs = NowMs();
  return Out.Broken ? n : done;
}

void Drain(bool wait) {
  std::size_t fill = Gathered();
  if (fill > 0) {
    std::size_t done = WriteOut(Buffer, fill, wait);
    std::memmove(Buffer, Buffer + done, fill - done);
    Free.At = Buffer + (fill - done);
  }
  SetLimit();
}

} // namespace

namespace detail {

void PutSlow(std::string_view bytes) {
  if (!Out.Known) Look();
  std::size_t room = static_cast<std::size_t>(Buffer + Capacity - Free.At);
  if (bytes.size() > room || (Out.Terminal && NowMs() - Out.LastWriteMs >= TerminalPaceMs)) {
    Drain(true);
    room = static_cast<std::size_t>(Buffer + Capacity - Free.At);
  }
  if (bytes.size() <= room) {
    std::memcpy(Free.At, bytes.data(), bytes.size());
    Free.At += bytes.size();
  } else if (Gathered() == 0) {
    WriteOut(bytes.data(), bytes.size(), true); // larger than the buffer
  } // else a signal stopped the wait: given up with the rest
  SetLimit();
}

} // namespace detail

void PutNumber(long n) {
  // A record number a line: no format string to read each time.
  char digits[24];
  std::size_t len = 0;
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[sizeof digits - ++len] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) digits[sizeof digits - ++len] = '-';
  Put(std::string_view(digits + sizeof digits - len, len));
}

bool ToTerminal() {
  if (!Out.Known) Look();
  return Out.Terminal;
}

namespace detail {

void PutGlyphs(std::string_view text) {
  if (!ToTerminal()) {
    Put(text);
    return;
  }
  // Runs of printable ASCII are their own glyphs.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) continue;
    Put(text.substr(start, i - start));
    Put(console::Glyph(c));
    start = i + 1;
  }
  Put(text.substr(start));
}

} // namespace detail

void Flush() {
  if (Out.Known) Drain(true);
}

void Finish() {
  if (!Out.Known) return;
  // A stop gives the output up: what it takes at once, no more. A plain
  // file takes it all; a shared description that may stall is not
  // written at all then, as its write could block.
  bool atOnce = program::SignalPending() || program::EndingBySignal();
  if (atOnce && !Out.Owned && !Out.Socket && Out.MayStall) Free.At = Buffer;
  Drain(!atOnce);
  if (Out.Owned) ::close(Out.Fd);
  Out = Output{};
  Free = detail::Room{};
}

} // namespace vp::plainout

// The sysop's terminal device and the signals that concern it.
#include "platform/screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/program.h"
#include "platform/screen/safeprint.h"

namespace vp::terminal {

namespace {

struct TerminalState {
  bool Opened = false;
  bool NeverStdout = false;
  bool Controlling = false;
  // A shared descriptor (dup of standard output) whose flags we changed
  // and must give back.
  bool Shared = false;
  int SharedFlags = 0;
  termios Saved = {};
  termios RawSettings = {};
};

TerminalState TheTerminal;
// Read by the signal handlers.
volatile std::sig_atomic_t TheFd = -1;
volatile std::sig_atomic_t IsRaw = 0;
volatile std::sig_atomic_t PendingStop = 0;
volatile std::sig_atomic_t Continued = 0;
volatile std::sig_atomic_t Resized = 0;

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int StopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction FaultPrevious[sizeof FaultSignals / sizeof FaultSignals[0]];

// Setting line modes from the background raises SIGTTOU; ours only give
// back what we found, so they are let through.
void SetSettings(const termios &t) {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  while (tcsetattr(TheFd, TCSANOW, &t) != 0 && errno == EINTR) {
  }
  sigaction(SIGTTOU, &old, nullptr);
}

// A dying program still gives the terminal its settings back; the escape
// sequence it may have been in the middle of is cancelled first (CAN).
void OnFault(int signo, siginfo_t *info, void *context) {
  int fd = TheFd;
  if (fd >= 0 && IsRaw) {
    tcsetattr(fd, TCSANOW, &TheTerminal.Saved);
    static const char reset[] = "\x18\x1b[0m\x1b[?25h\r\n";
    (void)!::write(fd, reset, sizeof reset - 1);
    IsRaw = 0;
  }
  for (std::size_t i = 0; i < sizeof FaultSignals / sizeof FaultSignals[0]; ++i) {
    if (FaultSignals[i] != signo) continue;
    const struct sigaction &prev = FaultPrevious[i];
    // A sanitizer's report comes from the handler that was there before.
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      sigaction(signo, &prev, nullptr);
      prev.sa_sigaction(signo, info, context);
      return;
    }
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      sigaction(signo, &prev, nullptr);
      prev.sa_handler(signo);
      return;
    }
  }
  // Back to the default: a fault repeats on return, a sent signal is
  // delivered once the handler ends.
  signal(signo, SIG_DFL);
  raise(signo);
}

void OnStop(int signo) {
  PendingStop = signo;
}
void OnContinue(int) {
  Continued = 1;
}
void OnResize(int) {
  Resized = 1;
}

void Catch(int signo, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait returns at once and the program acts on it.
  sigaction(signo, &sa, nullptr);
}

void InstallHandlers() {
  for (std::size_t i = 0; i < sizeof FaultSignals / sizeof FaultSignals[0]; ++i) {
    struct sigaction sa = {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(FaultSignals[i], &sa, &FaultPrevious[i]);
  }
  for (int signo : StopSignals)
    Catch(signo, OnStop);
  Catch(SIGCONT, OnContinue);
  Catch(SIGWINCH, OnResize);
}

bool HasControllingTerminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A descriptor of standard output's terminal of our own: made
// non-blocking, it leaves the shell's descriptor as it was.
int ReopenStdout() {
  const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open("/proc/self/fd/1", flags);
  if (fd >= 0 && isatty(fd)) return fd;
  if (fd >= 0) ::close(fd);
  const char *name = ttyname(STDOUT_FILENO);
  if (name) {
    fd = ::open(name, flags);
    if (fd >= 0 && isatty(fd)) return fd;
    if (fd >= 0) ::close(fd);
  }
  fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  TheTerminal.Shared = true;
  TheTerminal.SharedFlags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, TheTerminal.SharedFlags | O_NONBLOCK);
  return fd;
}

int OpenNamed(const char *device) {
  int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  if (fd < 0) {
    why = std::strerror(errno);
  } else if (!isatty(fd)) {
    why = "not a terminal";
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    std::string line = "Veriport: cannot use VERIPORT_CONSOLE=";
    line += device;
    line += " (" + why + "); running without a local screen.";
    safeprint::ErrorLine(line);
  }
  return fd;
}

} // namespace

void NeverStdout() {
  TheTerminal.NeverStdout = true;
}

bool Open() {
  if (TheTerminal.Opened) return TheFd >= 0;
  TheTerminal.Opened = true;
  int fd = -1;
  const char *device = std::getenv("VERIPORT_CONSOLE");
  if (device && *device)
    fd = OpenNamed(device);
  else if (!TheTerminal.NeverStdout && isatty(STDOUT_FILENO) && HasControllingTerminal())
    fd = ReopenStdout();
  if (fd < 0) return false;
  if (tcgetattr(fd, &TheTerminal.Saved) != 0) {
    ::close(fd);
    return false;
  }
  TheFd = fd;
  TheTerminal.Controlling = tcgetsid(fd) == getsid(0);
  termios raw = TheTerminal.Saved;
  // Ctrl-C, Ctrl-S and Ctrl-Z are keys; Enter stays CR; nothing echoes;
  // reads return at once with what there is.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  TheTerminal.RawSettings = raw;
  InstallHandlers();
  program::AddExitHook(Close);
  RawOn();
  return true;
}

bool Present() {
  return TheFd >= 0;
}

int Fd() {
  return TheFd;
}

void RawOff() {
  if (TheFd < 0 || !IsRaw) return;
  SetSettings(TheTerminal.Saved);
  IsRaw = 0;
}

void RawOn() {
  if (TheFd < 0) return;
  // In the background the terminal is the shell's; SIGCONT at fg comes back here.
  if (TheTerminal.Controlling && tcgetpgrp(TheFd) != getpgrp()) return;
  SetSettings(TheTerminal.RawSettings);
  IsRaw = 1;
}

void Close() {
  if (TheFd < 0) return;
  RawOff();
  int fd = TheFd;
  TheFd = -1;
  if (TheTerminal.Shared) fcntl(fd, F_SETFL, TheTerminal.SharedFlags);
  ::close(fd);
}

bool Size(int &columns, int &rows) {
  winsize ws = {};
  if (TheFd < 0 || ioctl(TheFd, TIOCGWINSZ, &ws) != 0) return false;
  if (ws.ws_col == 0 || ws.ws_row == 0) return false; // a terminal that does not say
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

bool SignalsResize() {
  return TheTerminal.Controlling;
}

long WriteSome(const char *bytes, std::size_t n) {
  if (TheFd < 0) return -1;
  ssize_t done = ::write(TheFd, bytes, n);
  if (done >= 0) return done;
  // EINTR too: a stop signal is acted on before the next try.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

int TakeStop() {
  int signo = PendingStop;
  PendingStop = 0;
  return signo;
}

bool TakeContinued() {
  bool was = Continued;
  Continued = 0;
  return was;
}

bool TakeResized() {
  bool was = Resized;
  Resized = 0;
  return was;
}

void StopNow(int signo) {
  RawOff();
  struct sigaction dfl = {}, old = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, &old);
  raise(signo); // stops here until SIGCONT (an orphaned group is not stopped)
  sigaction(signo, &old, nullptr);
  RawOn();
}

} // namespace vp::terminal

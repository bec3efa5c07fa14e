#include "platform/line/serialdevice.h"

#include <cerrno>
#include <string>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/decimal.h"
#include "platform/line/lineparams.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"

namespace vp::serialdevice {
namespace {

// Beyond the bytes' own time on the wire, what a line change waits for
// them at most (a stuck line must not hold the door).
constexpr std::int64_t DrainMarginMs = 500;
constexpr unsigned DefaultRate = 19200;
// How often a wait looks at a real line's carrier.
constexpr unsigned CarrierCheckMs = 250;

struct Speed {
  unsigned Rate;
  speed_t Code;
};
constexpr Speed Speeds[] = {{300, B300},     {600, B600},      {1200, B1200},   {2400, B2400},
                            {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                            {57600, B57600}, {115200, B115200}};

std::size_t Unsent(line::Port &p) {
  int queued = 0;
  if (ioctl(p.Fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// A write that blocks `ms` at most: a timer sends the process a signal
// whose handler does nothing and does not restart the call, so the write
// returns what it moved by then. The timer repeats until the write is
// back, so one that fired before the write began still ends it. A signal
// taken by another thread (of a host of ours) is passed on to the writer.
// There is one for the process, as there is one such signal.
struct WriteTimer {
  bool Made = false;
  timer_t Id{};
  pid_t Process = 0; // a child after fork has no timers of ours
  pthread_t Writer{};
  volatile std::sig_atomic_t Writing = 0;
  bool Handled = false;
  struct sigaction Before {};
};

WriteTimer TheTimer;

int TimerSignal() {
  return SIGRTMAX;
}

void OnTimer(int signo, siginfo_t *info, void *context) {
  if (info && info->si_code == SI_TIMER) {
    if (TheTimer.Writing && !pthread_equal(pthread_self(), TheTimer.Writer))
      pthread_kill(TheTimer.Writer, signo);
    return;
  }
  // Passed on by the above, it has done its work by coming.
  if (info && info->si_code == SI_TKILL && info->si_pid == getpid()) return;
  // Sent by anyone else, it is what it was before.
  const struct sigaction &before = TheTimer.Before;
  if (before.sa_flags & SA_SIGINFO)
    before.sa_sigaction(signo, info, context);
  else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
    before.sa_handler(signo);
}

bool TimerReady() {
  pid_t self = getpid();
  if (TheTimer.Made && TheTimer.Process == self) return true;
  TheTimer.Made = false;
  if (!TheTimer.Handled) {
    struct sigaction sa = {};
    sa.sa_sigaction = OnTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO; // no SA_RESTART: the write must come back
    if (sigaction(TimerSignal(), &sa, &TheTimer.Before) != 0) return false;
    TheTimer.Handled = true;
  }
  // A thread that blocks the signal would never see the write's end.
  sigset_t blocked;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, TimerSignal()))
    return false;
  sigevent ev = {};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = TimerSignal();
  if (timer_create(CLOCK_MONOTONIC, &ev, &TheTimer.Id) != 0) return false;
  TheTimer.Made = true;
  TheTimer.Process = self;
  return true;
}

bool SetTimer(unsigned ms) {
  itimerspec t = {};
  t.it_value.tv_sec = t.it_interval.tv_sec = ms / 1000;
  t.it_value.tv_nsec = t.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  return timer_settime(TheTimer.Id, 0, &t, nullptr) == 0;
}

struct Device : line::Port {
  // The same device opened again without O_NONBLOCK, for the writes that
  // wait for the line (-1: none); a flag changed at each of them would
  // cost two more calls.
  int WaitingFd = -1;
  // A pseudo-terminal has no modem-control lines: carrier is the far end
  // being open, DTR does nothing.
  bool NoModemLines = false;
  unsigned Rate = DefaultRate; // bits per second, for the drain's bound
  bool Carrier = true;
  std::int64_t CarrierCheckedAt = 0;
  bool CarrierFresh = true;
  // A descriptor the host handed over gets back its flags and line
  // settings at the end (-1: the door opened the device itself).
  int HostFlags = -1;
  termios HostSettings{};
  // Poll cannot report a carrier change of a real line: the waits end this
  // often, so that the carrier checks after them see it (-1: not watched).
  int CarrierSource = -1;
};

Device &Of(line::Line &l) {
  return static_cast<Device &>(l);
}

constexpr std::string_view FdForm = "serial-fd:";
constexpr std::string_view DirectForm = "direct:";

std::int64_t CarrierCheckDue(void *device, const wait::Request &) {
  return line::Usable(*static_cast<Device *>(device)) ? clock::Millis() + CarrierCheckMs : -1;
}

void WatchCarrier(Device &d, bool on) {
  wait::Remove(d.CarrierSource);
  d.CarrierSource =
      on ? wait::Add({wait::Role::Other, nullptr, nullptr, nullptr, CarrierCheckDue, &d}) : -1;
}

long WriteWaiting(line::Port &p, const std::uint8_t *bytes, std::size_t n, unsigned ms) {
  Device &d = static_cast<Device &>(p);
  // The writer is known before the timer runs: its first signal may come
  // on another thread at once.
  TheTimer.Writer = pthread_self();
  TheTimer.Writing = 1;
  if (!TimerReady() || !SetTimer(ms)) {
    TheTimer.Writing = 0;
    // Without a bound it must not block: the waits poll from now on.
    d.WaitsInWrite = false;
    return line::Shared.Write(d, bytes, n);
  }
  ssize_t r = write(d.WaitingFd, bytes, n);
  int error = errno;
  SetTimer(0);
  TheTimer.Writing = 0;
  if (r >= 0) return r;
  return error == EINTR || error == EAGAIN ? 0 : -1;
}

void CheckCarrierNow(Device &d) {
  d.CarrierCheckedAt = clock::Millis();
  d.CarrierFresh = false;
  if (!d.NoModemLines) {
    int status = 0;
    if (ioctl(d.Fd, TIOCMGET, &status) == 0)
      d.Carrier = (status & TIOCM_CD) != 0;
    else if (errno == EIO)
      line::MarkGone(d);
    return;
  }
  pollfd p = {d.Fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) line::MarkGone(d);
}

// Milliseconds `bytes` take on the wire (10 bits each).
std::int64_t WireMs(const Device &d, std::size_t bytes) {
  return static_cast<std::int64_t>(bytes) * 10000 / d.Rate;
}

// Hands every queued byte to the device and waits until the device has sent
// them (what tcdrain does, but bounded by their time at the line's rate): a
// line change must come after the bytes before it, or a modem that hangs
// up on DTR loses them.
void DrainLine(Device &d) {
  if (!line::Usable(d)) return;
  line::Drain(d, WireMs(d, txq::Pending(d.Tx) + Unsent(d)) + DrainMarginMs);
}

void SetModemLine(Device &d, int bit, bool raise) {
  if (!line::Usable(d) || d.NoModemLines) return;
  ioctl(d.Fd, raise ? TIOCMBIS : TIOCMBIC, &bit);
}

unsigned RateOf(speed_t code) {
  for (const Speed &s : Speeds)
    if (s.Code == code) return s.Rate;
  return DefaultRate;
}

bool Carrier(line::Line &l) {
  Device &d = Of(l);
  if (!line::Usable(d)) return false;
  if (d.CarrierFresh || clock::Millis() != d.CarrierCheckedAt) CheckCarrierNow(d);
  return line::Usable(d) && d.Carrier;
}

void SetDtr(line::Line &l, bool raise) {
  DrainLine(Of(l));
  SetModemLine(Of(l), TIOCM_DTR, raise);
}

void SetParams(line::Line &l, std::uint8_t parameterByte) {
  Device &d = Of(l);
  if (!line::Usable(d)) return;
  serial::LineSettings s = serial::DecodeParams(parameterByte);
  // What was printed before goes out at the rate it was printed at.
  DrainLine(d);
  termios t;
  if (tcgetattr(d.Fd, &t) != 0) return;
  speed_t speed = B19200;
  for (const Speed &r : Speeds)
    if (r.Rate == s.Rate) speed = r.Code;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE);
  if (s.Parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (s.Parity == 'E') t.c_cflag |= PARENB;
  if (s.StopBits == 2) t.c_cflag |= CSTOPB;
  static const tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= Sizes[s.DataBits - 5];
  tcsetattr(d.Fd, TCSANOW, &t);
  d.Rate = s.Rate;
}

void PurgeOutput(line::Line &l) {
  Device &d = Of(l);
  txq::Clear(d.Tx);
  if (line::Usable(d)) tcflush(d.Fd, TCOFLUSH);
}

void PurgeInput(line::Line &l) {
  Device &d = Of(l);
  line::ClearInput(d);
  if (line::Usable(d)) tcflush(d.Fd, TCIFLUSH);
}

// The next carrier check asks the device again too.
void Pump(line::Line &l) {
  Of(l).CarrierFresh = true;
  line::Shared.Pump(l);
}

void CloseWaitingFd(Device &d) {
  if (d.WaitingFd >= 0) close(d.WaitingFd);
  d.WaitingFd = -1;
  d.WaitsInWrite = false;
}

void Close(line::Line &l) {
  Device &d = Of(l);
  WatchCarrier(d, false);
  int fd = d.Fd;
  line::Release(d);
  if (d.HostFlags >= 0 && fd >= 0) {
    tcsetattr(fd, TCSANOW, &d.HostSettings);
    fcntl(fd, F_SETFL, d.HostFlags);
  }
  if (fd >= 0) close(fd);
  d.HostFlags = -1;
  CloseWaitingFd(d);
}

// The device the setting names, opened, or the descriptor it names, made
// non-blocking (`hostFlags` its flags before: -1 for one the door opened);
// `name` is a path that opens the same device again.
int OpenDevice(std::string_view setting, std::string &name, int &hostFlags) {
  hostFlags = -1;
  if (setting.substr(0, FdForm.size()) != FdForm) {
    name.assign(setting);
    return open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  std::int64_t n = -1;
  if (!ParseDigits(setting.substr(FdForm.size()), 1000000000, n)) {
    errno = EINVAL;
    return -1;
  }
  int fd = static_cast<int>(n);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  hostFlags = flags;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  name = "/proc/self/fd/" + std::to_string(fd);
  return fd;
}

// A descriptor that is no terminal: the host's, as it was; our own, closed.
void GiveUp(int fd, int hostFlags) {
  if (hostFlags >= 0)
    fcntl(fd, F_SETFL, hostFlags);
  else
    close(fd);
}

// Bytes cross the device with plain reads and writes: the shared ones.
constexpr line::Ops DeviceOps = {
    .CanDial = true,
    .Carrier = Carrier,
    .SetDtr = SetDtr,
    .SetParams = SetParams,
    .PurgeOutput = PurgeOutput,
    .PurgeInput = PurgeInput,
    .Pump = Pump,
    .Close = Close,
    .Unsent = Unsent,
    .WriteWaiting = WriteWaiting,
};

// A device wired to the caller's side without a modem (a null-modem cable,
// a bridge such as ser2net): the call-back's commands would go to the
// caller, who could answer them with CONNECT.
constexpr line::Ops DirectOps = [] {
  line::Ops ops = DeviceOps;
  ops.CanDial = false;
  return ops;
}();

} // namespace

line::Line *Open(std::string_view setting) {
  bool direct = setting.substr(0, DirectForm.size()) == DirectForm;
  if (direct) setting.remove_prefix(DirectForm.size());
  std::string name;
  int hostFlags = -1;
  int fd = OpenDevice(setting, name, hostFlags);
  if (fd < 0) return nullptr;
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    GiveUp(fd, hostFlags);
    errno = ENOTTY;
    return nullptr;
  }
  Device &d = *line::Make<Device>(direct ? DirectOps : DeviceOps);
  d.HostFlags = hostFlags;
  d.HostSettings = t;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  line::Attach(d, fd);
  d.Rate = RateOf(cfgetospeed(&t));
  int status = 0;
  d.NoModemLines = ioctl(fd, TIOCMGET, &status) != 0 && (errno == ENOTTY || errno == EINVAL);
  // A pseudo-terminal takes what it is given at once; a real line keeps
  // its own pace.
  d.Tx.Limit = d.NoModemLines ? txq::Capacity : txq::SlowLineLimit;
  // Waiting for a pty inside the write is what a plain copy to it does; a
  // real line keeps its small queue and its polls, whose carrier checks
  // come between.
  if (d.NoModemLines) {
    d.WaitingFd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    d.WaitsInWrite = d.WaitingFd >= 0;
  }
  // A pty's hang-up poll reports; a real line's carrier it does not.
  WatchCarrier(d, !d.NoModemLines);
  SetModemLine(d, TIOCM_DTR, true);
  return &d;
}

} // namespace vp::serialdevice

// The one place where the program sleeps.
#include "platform/wait.h"

#include <poll.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/serial.h"

namespace vp::wait {

namespace {

struct WaitState {
  int LineFd = -1;
  // A terminal that hung up stays readable for ever; it is left out then
  // so that the waits keep sleeping.
  bool KeyboardGone = false;
  // The line descriptor poll last found hung up: the first wait returns at
  // once so that the carrier check sees it, later ones sleep their time.
  int BrokenLineFd = -1;
  unsigned FakeSinceGrace = 0;
  unsigned long Waits = 0;
  bool (*Backlog)() = nullptr;
  unsigned CarrierCheckMs = 0;
};

WaitState TheWaits;

constexpr unsigned FakeStepMs = 10;

// The end of a wait of `ms` from `now`, brought forward to whatever the
// platform has due before it.
std::int64_t Deadline(std::int64_t now, unsigned ms) {
  std::int64_t end = now + ms;
  auto sooner = [&end](std::int64_t at) {
    if (at >= 0 && at < end) end = at;
  };
  sooner(keyboard::HeldKeysDueAt());
  sooner(console::FlushDueAt());
  if (TheWaits.CarrierCheckMs > 0 && TheWaits.LineFd >= 0) sooner(now + TheWaits.CarrierCheckMs);
  return end;
}

// One poll until input, a signal or `ms`. A signal that comes just before
// the poll still ends it: its handler wrote to the signal pipe.
void Sleep(bool keyboard, short lineEvents, unsigned ms) {
  std::int64_t now = clock::Millis();
  std::int64_t left = Deadline(now, ms) - now;
  if (left < 0) left = 0; // due already; poll's -1 would be for ever
  pollfd fds[3];
  int n = 0, keyboardAt = -1, lineAt = -1;
  int kb = keyboard::Fd();
  // Keys left in the terminal while the queue is full must not wake us.
  if (keyboard && kb >= 0 && !TheWaits.KeyboardGone && keyboard::HasRoom()) {
    keyboardAt = n;
    fds[n++] = pollfd{kb, POLLIN, 0};
  }
  if (TheWaits.LineFd >= 0) {
    short events = lineEvents;
    if (TheWaits.Backlog && TheWaits.Backlog()) events |= POLLOUT;
    lineAt = n;
    fds[n++] = pollfd{TheWaits.LineFd, events, 0};
  }
  int signals = program::SignalFd();
  if (signals >= 0) fds[n++] = pollfd{signals, POLLIN, 0};
  if (program::SignalPending()) return;
  int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
  if (ready <= 0) return; // time is up, or a signal: it is acted on at the next wait
  bool usable = false, lineBroken = false;
  for (int i = 0; i < n; ++i) {
    short r = fds[i].revents;
    if (r & (POLLHUP | POLLERR | POLLNVAL)) {
      if (i == keyboardAt) TheWaits.KeyboardGone = true;
      if (i == lineAt) lineBroken = true;
    } else if (r) {
      usable = true;
    }
  }
  // A hung-up line wakes poll at once; once it was seen, sleep the time
  // out instead.
  if (lineBroken && !usable && TheWaits.BrokenLineFd == TheWaits.LineFd) {
    std::int64_t rest = now + left - clock::Millis();
    if (rest > 0) poll(nullptr, 0, static_cast<int>(rest));
  }
  if (lineBroken) TheWaits.BrokenLineFd = TheWaits.LineFd;
}

// `draw`: the terminal is brought up to date now; otherwise only at the
// drawing pace, for a wait in the middle of output that goes on.
void Prepare(bool draw) {
  ++TheWaits.Waits;
  if (draw)
    console::Flush();
  else
    console::FlushIfDue();
  program::CheckSignals();
}

// A lone ESC held past its end becomes a key, queued, not acted on: a wait
// that does not read keys would otherwise find that end due at once, every
// time, and never sleep. True when it did.
bool ReleaseHeldKeys() {
  std::int64_t due = keyboard::HeldKeysDueAt();
  if (due < 0 || due > clock::Millis()) return false;
  keyboard::KeyPressed();
  return true;
}

// With the fake clock a peer on the line (a test's modem) still runs in
// real time: every 100 ms of pretended waiting it gets up to a real
// millisecond, so the door's time-outs cannot outrun its answers.
void FakeWait(unsigned ms) {
  TheWaits.FakeSinceGrace += ms;
  if (TheWaits.LineFd >= 0 && TheWaits.FakeSinceGrace >= 100) {
    TheWaits.FakeSinceGrace = 0;
    pollfd fd{TheWaits.LineFd, POLLIN, 0};
    poll(&fd, 1, 1);
  }
  clock::Advance(ms);
}

} // namespace

void ForInput(unsigned ms) {
  Prepare(true);
  if (serial::IsOpen()) serial::Pump();
  if (clock::FakeClockInUse()) {
    // In steps, so that a test's peer gets its real time all along.
    std::int64_t end = Deadline(clock::Millis(), ms);
    for (std::int64_t left; (left = end - clock::Millis()) > 0;)
      FakeWait(static_cast<unsigned>(left < FakeStepMs ? left : FakeStepMs));
    return;
  }
  Sleep(true, POLLIN, ms);
}

namespace {

// A wait that the keyboard does not end; with the fake clock it moves the
// clock at most `fakeStep`, as the modem waits always did.
void LineWait(short lineEvents, unsigned ms, unsigned fakeStep) {
  Prepare(true);
  if (serial::IsOpen()) serial::Pump();
  if (clock::FakeClockInUse()) {
    clock::Advance(ms < fakeStep ? ms : fakeStep);
    return;
  }
  Sleep(false, lineEvents, ms);
}

} // namespace

void ForLine(unsigned ms) {
  LineWait(POLLIN, ms, 1);
}

void Delay(unsigned ms) {
  LineWait(0, ms, 20);
}

// The serial layer calls this while it drains its own buffer, so it does
// not pump here. A key cannot be acted on before the line takes more, so
// only the line ends this wait: a key waiting would otherwise keep waking
// it while the line is full.
void ForOutput(unsigned ms) {
  Prepare(false);
  if (clock::FakeClockInUse()) {
    // In the steps it always took, so a test's peer keeps its real time.
    FakeWait(ms < FakeStepMs ? ms : FakeStepMs);
    return;
  }
  if (ReleaseHeldKeys()) return; // that was due: the wait is over
  Sleep(false, POLLOUT, ms);
}

unsigned BeginWriteWait(unsigned ms) {
  // The fake clock's time does not pass inside a write.
  if (clock::FakeClockInUse()) return 0;
  Prepare(false);
  // One caught just now would otherwise wait for the write's end.
  if (program::SignalPending()) return 0;
  ReleaseHeldKeys();
  std::int64_t now = clock::Millis();
  std::int64_t left = Deadline(now, ms) - now;
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

unsigned long Waits() {
  return TheWaits.Waits;
}

void SetLineFd(int fd) {
  TheWaits.LineFd = fd;
  TheWaits.BrokenLineFd = -1;
  TheWaits.CarrierCheckMs = 0;
}

void SetLineBacklog(bool (*queued)()) {
  TheWaits.Backlog = queued;
}

void SetCarrierCheckMs(unsigned ms) {
  TheWaits.CarrierCheckMs = ms;
}
int LineFd() {
  return TheWaits.LineFd;
}

} // namespace vp::wait

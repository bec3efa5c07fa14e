// The one place where the program sleeps.
#include "platform/os/wait.h"

#include <poll.h>

#include "platform/os/clock.h"
#include "platform/os/program.h"

namespace vp::wait {

namespace {

constexpr int MaxSources = 16;

struct Slot {
  Source S{};
  bool Used = false;
  // The descriptor poll found hung up: it stays ready for ever, so it is
  // left out from then on, and the waits keep sleeping.
  int BrokenFd = -1;
};

struct WaitState {
  Slot Slots[MaxSources];
  unsigned long Waits = 0;
  unsigned FakeSinceGrace = 0;
  int BareLine = -1; // SetLineFd's source
  int BareLineFd = -1;
};

constinit WaitState TheWaits;

constexpr unsigned FakeStepMs = 10;

// The end of a wait of `ms` from `now`, brought forward to whatever a
// source has due before it.
std::int64_t Deadline(const Request &r, std::int64_t now, unsigned ms) {
  std::int64_t end = now + ms;
  for (const Slot &s : TheWaits.Slots) {
    if (!s.Used || !s.S.DueAt) continue;
    std::int64_t at = s.S.DueAt(s.S.Context, r);
    if (at >= 0 && at < end) end = at;
  }
  return end;
}

int FdOf(const Slot &s) {
  return s.S.Fd ? s.S.Fd(s.S.Context) : -1;
}

// Every source brings its part up to date and a caught signal ends the
// program. True when a source did what the waiter waits for.
bool Prepare(const Request &r) {
  ++TheWaits.Waits;
  bool done = false;
  for (Slot &s : TheWaits.Slots)
    if (s.Used && s.S.Before && s.S.Before(s.S.Context, r)) done = true;
  program::CheckSignals();
  return done;
}

// One poll until a source is ready, a signal or `ms`. A signal that comes
// just before the poll still ends it: its handler wrote to the signal pipe.
void Sleep(const Request &r, unsigned ms) {
  std::int64_t now = clock::Millis();
  std::int64_t left = Deadline(r, now, ms) - now;
  if (left < 0) left = 0; // due already; poll's -1 would be for ever
  pollfd fds[MaxSources + 1];
  Slot *of[MaxSources + 1] = {};
  int n = 0;
  for (Slot &s : TheWaits.Slots) {
    if (!s.Used || !s.S.Events) continue;
    int fd = FdOf(s);
    if (fd < 0 || fd == s.BrokenFd) continue;
    short events = s.S.Events(s.S.Context, r);
    if (events == 0) continue;
    of[n] = &s;
    fds[n++] = pollfd{fd, events, 0};
  }
  int signals = program::SignalFd();
  if (signals >= 0) fds[n++] = pollfd{signals, POLLIN, 0};
  if (program::SignalPending()) return;
  int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
  if (ready <= 0) return; // time is up, or a signal: it is acted on at the next wait
  for (int i = 0; i < n; ++i)
    if (of[i] && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) of[i]->BrokenFd = fds[i].fd;
}

// With the fake clock a peer on the line (a test's modem) still runs in
// real time: every 100 ms of pretended waiting it gets up to a real
// millisecond, so the door's time-outs cannot outrun its answers.
void FakeWait(unsigned ms) {
  TheWaits.FakeSinceGrace += ms;
  int line = LineFd();
  if (line >= 0 && TheWaits.FakeSinceGrace >= 100) {
    TheWaits.FakeSinceGrace = 0;
    pollfd fd{line, POLLIN, 0};
    poll(&fd, 1, 1);
  }
  clock::Advance(ms);
}

// A wait that the keyboard does not end; with the fake clock it moves the
// clock at most `fakeStep`, as the modem waits always did.
void LineWait(Kind what, unsigned ms, unsigned fakeStep) {
  Request r{what, -1};
  if (Prepare(r)) return;
  if (clock::FakeClockInUse()) {
    clock::Advance(ms < fakeStep ? ms : fakeStep);
    return;
  }
  Sleep(r, ms);
}

} // namespace

int Add(const Source &s) {
  for (int i = 0; i < MaxSources; ++i) {
    Slot &slot = TheWaits.Slots[i];
    if (slot.Used) continue;
    slot = Slot{s, true, -1};
    return i;
  }
  // A source left out would be a wait that misses its end.
  program::Halt(program::ExitError);
}

void Remove(int handle) {
  if (handle >= 0 && handle < MaxSources) TheWaits.Slots[handle] = Slot{};
}

void ForInput(unsigned ms) {
  Request r{Kind::Input, -1};
  if (Prepare(r)) return;
  if (clock::FakeClockInUse()) {
    // In steps, so that a test's peer gets its real time all along.
    std::int64_t end = Deadline(r, clock::Millis(), ms);
    for (std::int64_t left; (left = end - clock::Millis()) > 0;)
      FakeWait(static_cast<unsigned>(left < FakeStepMs ? left : FakeStepMs));
    return;
  }
  Sleep(r, ms);
}

void ForLine(unsigned ms) {
  LineWait(Kind::Line, ms, 1);
}

void Delay(unsigned ms) {
  LineWait(Kind::Pause, ms, 20);
}

// A key cannot be acted on before the line takes more, so only the line
// ends this wait: a key waiting would otherwise keep waking it while the
// line is full.
void ForOutput(unsigned ms, std::int64_t since) {
  Request r{Kind::Output, since};
  if (Prepare(r)) return;
  if (clock::FakeClockInUse()) {
    // In the steps it always took, so a test's peer keeps its real time.
    FakeWait(ms < FakeStepMs ? ms : FakeStepMs);
    return;
  }
  Sleep(r, ms);
}

unsigned BeginWriteWait(unsigned ms, std::int64_t since) {
  // The fake clock's time does not pass inside a write.
  if (clock::FakeClockInUse()) return 0;
  Request r{Kind::Output, since};
  if (Prepare(r)) return 0;
  // One caught just now would otherwise wait for the write's end.
  if (program::SignalPending()) return 0;
  std::int64_t now = clock::Millis();
  std::int64_t left = Deadline(r, now, ms) - now;
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

unsigned long Waits() {
  return TheWaits.Waits;
}

int LineFd() {
  for (const Slot &s : TheWaits.Slots) {
    if (!s.Used || s.S.Is != Role::Line) continue;
    int fd = FdOf(s);
    if (fd >= 0 && fd != s.BrokenFd) return fd;
  }
  return -1;
}

void SetLineFd(int fd) {
  Remove(TheWaits.BareLine);
  TheWaits.BareLine = -1;
  TheWaits.BareLineFd = fd;
  if (fd < 0) return;
  TheWaits.BareLine = Add({Role::Line, [](void *) { return TheWaits.BareLineFd; },
                           [](void *, const Request &r) -> short {
                             return r.What == Kind::Input || r.What == Kind::Line ? POLLIN : 0;
                           },
                           nullptr, nullptr});
}

} // namespace vp::wait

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
  unsigned FakeSinceGrace = 0;
  unsigned long Waits = 0;
};

WaitState W;

void Sleep(bool keyboard, short lineEvents, unsigned ms) {
  pollfd fds[2];
  int n = 0, keyboardAt = -1;
  int kb = keyboard::Fd();
  // Keys left in the terminal while the queue is full must not wake us.
  if (keyboard && kb >= 0 && !W.KeyboardGone && keyboard::HasRoom()) {
    keyboardAt = n;
    fds[n++] = pollfd{kb, POLLIN, 0};
  }
  if (W.LineFd >= 0) fds[n++] = pollfd{W.LineFd, lineEvents, 0};
  int ready = poll(fds, static_cast<nfds_t>(n), static_cast<int>(ms));
  if (ready <= 0) return; // time is up, or a signal: it is acted on at the next wait
  bool broken = false, usable = false;
  for (int i = 0; i < n; ++i) {
    short r = fds[i].revents;
    if (r & (POLLHUP | POLLERR | POLLNVAL)) {
      broken = true;
      if (i == keyboardAt) W.KeyboardGone = true;
    } else if (r) {
      usable = true;
    }
  }
  // A hung-up line wakes poll at once; sleep the time out instead.
  if (broken && !usable) poll(nullptr, 0, static_cast<int>(ms));
}

// `draw`: the terminal is brought up to date now; otherwise only at the
// drawing pace, for a wait in the middle of output that goes on.
void Prepare(bool draw) {
  ++W.Waits;
  if (draw)
    console::Flush();
  else
    console::FlushIfDue();
  program::CheckSignals();
}

// With the fake clock a peer on the line (a test's modem) still runs in
// real time: every 100 ms of pretended waiting it gets up to a real
// millisecond, so the door's time-outs cannot outrun its answers.
void FakeWait(unsigned ms) {
  W.FakeSinceGrace += ms;
  if (W.LineFd >= 0 && W.FakeSinceGrace >= 100) {
    W.FakeSinceGrace = 0;
    pollfd fd{W.LineFd, POLLIN, 0};
    poll(&fd, 1, 1);
  }
  clock::Advance(ms);
}

} // namespace

void ForInput(unsigned ms) {
  Prepare(true);
  if (serial::IsOpen()) serial::Pump();
  if (clock::FakeClockInUse()) {
    FakeWait(ms);
    return;
  }
  Sleep(true, POLLIN, ms);
}

// The serial layer calls this while it drains its own buffer, so it does
// not pump here. A key cannot be acted on before the line takes more, so
// only the line ends this wait: a key waiting would otherwise keep waking
// it while the line is full.
void ForOutput(unsigned ms) {
  Prepare(false);
  if (clock::FakeClockInUse()) {
    FakeWait(ms);
    return;
  }
  Sleep(false, POLLOUT, ms);
}

unsigned long Waits() {
  return W.Waits;
}

void SetLineFd(int fd) {
  W.LineFd = fd;
}
int LineFd() {
  return W.LineFd;
}

} // namespace vp::wait

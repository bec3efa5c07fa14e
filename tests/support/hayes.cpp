/*
 * Plays the far end of the door's serial line over a pseudo-terminal, single-threaded: nothing
 * moves unless the test keeps calling PumpHayes. Each call first reads what has arrived and files
 * it byte by byte according to the phase, then runs at most one step of the caller's script. The
 * good-bye text turns the caller into a modem, and a dial answer holding CONNECT turns it back
 * into a caller with the second script. Steps search the escape-free text from the end of the
 * previous match, so one text cannot satisfy two steps.
 */
#include "tests/support/hayes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace vpt {

namespace {

using namespace std::chrono_literals;

const std::string HangUpText = "Hanging up...see ya in a minute!\n\r";
// How long the door must be quiet before a step types, and the pause
// between typed keys: keys typed while the door's output still drains
// are lost, as on a real line.
constexpr auto Settle = 40ms;
constexpr auto KeyGap = 25ms;

// The master is non-blocking, so a full pty buffer gives EAGAIN and the rest is tried again; any
// other error drops the rest silently.
void Send(HayesModem &m, const std::string &bytes) {
  if (m.Master < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(m.Master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(1ms);
    } else {
      return;
    }
  }
}

void StartCallerPhase(HayesModem &m, HayesPhase phase) {
  m.Phase = phase;
  m.StepIndex = 0;
  // Text from the first call must not satisfy a step of the new one.
  m.MatchedUpTo = m.Text.size();
}

void ModemCommand(HayesModem &m) {
  m.Commands.push_back(m.Command);
  bool dial = m.Command.rfind("ATD", 0) == 0;
  m.Command.clear();
  if (!dial) {
    if (m.AnswersOk) Send(m, "OK\r\n");
    return;
  }
  if (m.DropLineWhenDialled) {
    DropHayesLine(m);
    return;
  }
  Send(m, m.DialAnswer);
  if (m.DialAnswer.find("CONNECT") != std::string::npos) {
    m.ConnectedAt = HayesClock::now();
    StartCallerPhase(m, HayesPhase::Connected);
  }
}

// Bytes taken in the modem phase reach Received and Command but not Text, so no step can match
// them.
void Take(HayesModem &m, unsigned char b, HayesClock::time_point now) {
  m.Received.push_back({b, now});
  m.LastByteAt = now;
  if (m.Phase == HayesPhase::Modem) {
    if (b == '\r')
      ModemCommand(m);
    else
      m.Command += static_cast<char>(b);
    return;
  }
  // Text without escape sequences: ESC [ parameters final byte.
  if (!m.Escape.empty() || b == 0x1B) {
    m.Escape += static_cast<char>(b);
    // ESC 7 ends at its second byte; ESC [ 2 J runs on to the J, the first byte from 0x40 to 0x7E
    // after the bracket.
    bool done = m.Escape.size() >= 2 &&
                (m.Escape[1] != '[' || (m.Escape.size() > 2 && b >= 0x40 && b <= 0x7E));
    if (done) m.Escape.clear();
    return;
  }
  m.Text += static_cast<char>(b);
  if (m.Phase == HayesPhase::Caller && m.Text.size() >= HangUpText.size() &&
      m.Text.compare(m.Text.size() - HangUpText.size(), HangUpText.size(), HangUpText) == 0) {
    m.Phase = HayesPhase::Modem;
    m.HangUpTextAt = now;
    m.Command.clear();
  }
}

// Reads and takes what arrives within `wait`; false when the line is gone.
bool ReadFor(HayesModem &m, std::chrono::milliseconds wait) {
  if (m.Master < 0) return false;
  pollfd p = {m.Master, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(wait.count()));
  // A timeout is not a lost line, so the caller's steps still get their turn.
  if (ready <= 0) return true;
  unsigned char buf[4096];
  ssize_t n = read(m.Master, buf, sizeof buf);
  if (n <= 0) {
    // The door has closed its end: nothing more will come.
    if (n < 0 && errno != EAGAIN && errno != EINTR) std::this_thread::sleep_for(wait);
    return true;
  }
  auto now = HayesClock::now();
  // The phase may change within one buffer: a command right behind the good-bye text already goes
  // to the modem.
  for (ssize_t i = 0; i < n; ++i)
    Take(m, buf[i], now);
  return true;
}

std::vector<HayesStep> *CurrentSteps(HayesModem &m) {
  if (m.Phase == HayesPhase::Caller) return &m.BeforeHangUp;
  if (m.Phase == HayesPhase::Connected) return &m.AfterConnect;
  return nullptr;
}

void RunStep(HayesModem &m, const HayesStep &step) {
  HayesPhase phase = m.Phase;
  // Stamped before the first key goes out, so a time measured from here includes the gaps between
  // keys.
  m.StepsDoneAt.push_back(HayesClock::now());
  if (step.DropLine) {
    DropHayesLine(m);
    return;
  }
  if (step.OneWrite) {
    Send(m, step.Keys);
    return;
  }
  for (std::size_t i = 0; i < step.Keys.size(); ++i) {
    Send(m, std::string(1, step.Keys[i]));
    if (i + 1 == step.Keys.size()) return;
    auto until = HayesClock::now() + KeyGap;
    // Reading goes on between keys; if the door hangs up meanwhile, the remaining keys are dropped
    // rather than sent to it as modem output.
    while (HayesClock::now() < until && m.Phase == phase)
      ReadFor(m, 5ms);
    if (m.Phase != phase) return;
  }
}

} // namespace

std::string OpenHayesLine(HayesModem &m) {
  m.Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m.Master < 0 || grantpt(m.Master) != 0 || unlockpt(m.Master) != 0) return "";
  return ptsname(m.Master);
}

void DropHayesLine(HayesModem &m) {
  if (m.Master >= 0) close(m.Master);
  m.Master = -1;
  m.Phase = HayesPhase::Gone;
}

void PumpHayes(HayesModem &m, std::chrono::milliseconds wait) {
  if (!ReadFor(m, wait)) {
    // Sleeps all the same, so that a loop around this call keeps its pace once the line is gone.
    std::this_thread::sleep_for(wait);
    return;
  }
  std::vector<HayesStep> *steps = CurrentSteps(m);
  if (!steps || m.StepIndex >= steps->size()) return;
  const HayesStep &step = (*steps)[m.StepIndex];
  std::size_t found = m.Text.find(step.WaitFor, m.MatchedUpTo);
  if (found == std::string::npos) {
    const std::string &pause = m.PagePause;
    bool paused = !pause.empty() && m.Text.size() >= m.MatchedUpTo + pause.size() &&
                  m.Text.compare(m.Text.size() - pause.size(), pause.size(), pause) == 0;
    if (paused && HayesClock::now() - m.LastByteAt >= Settle) {
      m.MatchedUpTo = m.Text.size();
      Send(m, " ");
    }
    return;
  }
  if (!step.Immediately && HayesClock::now() - m.LastByteAt < Settle) return;
  // Progress is stored before the step runs: RunStep reads the line, which can start a new phase
  // and reset both values, and a later increment would skip that phase's first step.
  m.MatchedUpTo = found + step.WaitFor.size();
  ++m.StepIndex;
  RunStep(m, step);
}

// One character per entry of Received, so an index into this string is also an index into
// Received; HayesArrival relies on that.
std::string HayesBytes(const HayesModem &m) {
  std::string out;
  for (const HayesReceived &r : m.Received)
    out += static_cast<char>(r.Byte);
  return out;
}

std::string HayesBytesSince(const HayesModem &m, HayesClock::time_point from) {
  std::string out;
  for (const HayesReceived &r : m.Received)
    if (r.At >= from) out += static_cast<char>(r.Byte);
  return out;
}

HayesClock::time_point HayesArrival(const HayesModem &m, const std::string &text, std::size_t from,
                                    std::size_t &at) {
  at = HayesBytes(m).find(text, from);
  if (at == std::string::npos) return {};
  return m.Received[at].At;
}

} // namespace vpt

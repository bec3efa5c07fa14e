// A Hayes modem with a caller behind it, played by a test at the master end
// of the pseudo-terminal the door has as its COM port.
//
// Until the door says good-bye ("Hanging up...see ya in a minute!") it is
// the caller: it waits for texts and presses keys. Then it is the modem: it
// answers "OK" to every command line but a dial command, which gets the
// scripted answer. When that answer holds CONNECT it is the caller again,
// now on the new connection. Every byte the door sent is kept with the time
// it arrived. A pty has no DTR: what the door does to it shows only in its
// timing and its texts.
#ifndef VERIPORT_TESTS_SUPPORT_HAYES_H
#define VERIPORT_TESTS_SUPPORT_HAYES_H

#include <chrono>
#include <string>
#include <vector>

namespace vpt {

using HayesClock = std::chrono::steady_clock;

// Once `WaitFor` has arrived (escape sequences left out, after what the
// previous step waited for) and the door has been quiet a moment: type
// `Keys`, one at a time as a person would, or drop the line. `Immediately`
// acts as soon as the text is there, while the door may still be sending.
// `OneWrite` sends all the keys in one write, as a paste or a line-mode
// client does.
struct HayesStep {
  std::string WaitFor;
  std::string Keys;
  bool DropLine = false;
  bool Immediately = false;
  bool OneWrite = false;
};

enum class HayesPhase { Caller, Modem, Connected, Gone };

struct HayesReceived {
  unsigned char Byte;
  HayesClock::time_point At;
};

struct HayesModem {
  // The script.
  std::vector<HayesStep> BeforeHangUp; // the caller on the first call
  std::string DialAnswer;              // to the dial command; "" is silence
  bool AnswersOk = true;               // "OK" to the other commands
  // A page pause no step waits for (the door is quiet with this text last)
  // is answered with a blank; "" answers none.
  std::string PagePause = "Press Any key to Continue.";
  bool DropLineWhenDialled = false;    // the line drops as the dial command ends
  std::vector<HayesStep> AfterConnect; // the caller on the call-back

  // What happened.
  int Master = -1;
  HayesPhase Phase = HayesPhase::Caller;
  std::vector<HayesReceived> Received;
  std::vector<std::string> Commands;               // modem command lines, without CR
  std::vector<HayesClock::time_point> StepsDoneAt; // when each step's keys were typed
  HayesClock::time_point HangUpTextAt{}, ConnectedAt{};

  // Inner state.
  std::string Text;            // received, without escape sequences
  std::size_t MatchedUpTo = 0; // in Text
  std::size_t StepIndex = 0;   // in the current caller phase
  std::string Command;         // the command line being received
  std::string Escape;          // an escape sequence being received
  HayesClock::time_point LastByteAt{};
};

// A fresh pty master (close-on-exec, non-blocking) for `m`; the name of its
// slave, for VERIPORT_COM2.
std::string OpenHayesLine(HayesModem &m);
// Reads what the door sent within `wait` and acts on it.
void PumpHayes(HayesModem &m, std::chrono::milliseconds wait);
void DropHayesLine(HayesModem &m);

// Everything received, as bytes; and the part received after `from`.
std::string HayesBytes(const HayesModem &m);
std::string HayesBytesSince(const HayesModem &m, HayesClock::time_point from);
// Arrival time of the first byte of `text` in the received bytes at or
// after byte `from`; the index is left in `at` (npos when not found).
HayesClock::time_point HayesArrival(const HayesModem &m, const std::string &text, std::size_t from,
                                    std::size_t &at);

} // namespace vpt

#endif

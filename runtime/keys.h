// Keys from both keyboards, and the sleeps between them that keep the
// status bar's pace.
#ifndef VERIPORT_RUNTIME_KEYS_H
#define VERIPORT_RUNTIME_KEYS_H

#include <cstdint>

namespace vp {

struct PollState {
  // Polls since the status bar was last drawn.
  std::uint16_t Count = 0;
};
extern PollState Polls;

bool KeyWaiting();
// A key either keyboard holds already, without KeyWaiting's checks: a
// sleep now would sleep with work queued.
bool KeyQueued();
std::uint8_t GetKey();
// One key for a read that takes a single key: a local key without a
// character code is taken whole and returned as 0, so that its scan code
// cannot act later as a key of its own.
std::uint8_t GetWholeKey();
// After a one-key answer (a choice, a pause, yes or no) from the line: a
// client in line mode sends a key only with its line, and the rest of that
// line goes with the key, or its Enter would answer the next prompt.
void TakeRestOfLine(std::uint8_t key);
void StatusTick();
// Sleeps until a key or the line's input comes, or something is due, a
// second at most; the time slept counts as polls.
void IdleSleep();
// The same, `ms` at most.
void IdleSleepFor(unsigned ms);

} // namespace vp

#endif

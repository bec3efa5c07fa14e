// Keys from both keyboards, and the input dialogues built on them.
#ifndef VERIPORT_RUNTIME_INPUT_H
#define VERIPORT_RUNTIME_INPUT_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

struct InputState {
  bool EchoLocal = true;
  bool EchoRemote = true;
  bool EchoMask = false;
  std::uint8_t SavedCursor = 0;
  std::uint16_t PollCounter = 0;
  Text<255> YesText{"Yes"};
  Text<255> NoText{"No"};
  bool YesDefault = true;
  Text<255> PauseText{"Press ENTER to continue."};
  // How the last InputLine ended.
  bool EndSplit = false, EndLess = false, EndGreater = false;
};
extern InputState Input;

constexpr char MaskChar = '*';

void ResetInput();

bool KeyWaiting();
std::uint8_t GetKey();
// One key for a read that takes a single key: a local key without a
// character code is taken whole and returned as 0, so that its scan code
// cannot act later as a key of its own.
std::uint8_t GetWholeKey();
// A key that answers a menu or a pause: like every input it starts a new
// page and ends a stop.
std::uint8_t GetChoiceKey();
void StatusTick();
// Sleeps until a key or the line's input comes, or something is due, a
// second at most; the time slept counts as polls.
void IdleSleep();
// The same, `ms` at most.
void IdleSleepFor(unsigned ms);
std::uint8_t ReadInputKey();
void InputLine(String &line);
void InputLineLocal(String &line);
bool AskYesNo();
void PausePrompt();
void EchoChar(std::uint8_t ch);

} // namespace vp

#endif

// The input dialogues: a line, a yes or no, a key with pipe codes acted on.
#ifndef VERIPORT_RUNTIME_INPUT_H
#define VERIPORT_RUNTIME_INPUT_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "runtime/keys.h"
#include "runtime/output.h"

namespace vp {

struct InputState {
  bool EchoLocal = true;
  bool EchoRemote = true;
  bool EchoMask = false;
  std::uint8_t SavedCursor = 0;
  Text<255> YesText{"Yes"};
  Text<255> NoText{"No"};
  bool YesDefault = true;
  // How the last InputLine ended.
  bool EndSplit = false, EndLess = false, EndGreater = false;
};
extern InputState Input;

constexpr char MaskChar = '*';

void ResetInput();

std::uint8_t ReadInputKey();
void InputLine(String &line);
void InputLineLocal(String &line);
bool AskYesNo();
void EchoChar(std::uint8_t ch);

} // namespace vp

#endif

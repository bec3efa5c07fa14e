// Text output to the caller and the local screen, with pipe colour codes.
#ifndef VERIPORT_RUNTIME_OUTPUT_H
#define VERIPORT_RUNTIME_OUTPUT_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

struct OutputState {
  char CodeChar = '|';
  bool OutputStopped = false;
  std::uint8_t LineCounter = 1;
  // When the keys were last asked for during output (-1: ask at once).
  std::int64_t KeysCheckedAt = -1;
  unsigned long KeysCheckedWait = 0;
  int CharsToClockLook = 0;
  Text<255> PauseText{"Press ENTER to continue."};
};
extern OutputState Output;

// Back to the start values (OpenSession).
void ResetOutput();

void WriteChar(std::uint8_t ch);
void WriteRaw(std::string_view text);
void WriteLocal(std::string_view text);
// A line on the local screen only: "\xFE " + text + CR LF.
void LocalNotice(std::string_view text);
// One byte on the local screen only: RenderAnsi in ANSI, the plain console
// in TTY.
void RenderLocal(std::uint8_t ch);
void Print(std::string_view text);
void PrintLine(std::string_view text);
void LineEnd();
void ClearScreen();
String TranslateCode(std::string_view code);
String CursorMoveText();
void FlushLocalKeyboard();
// A key typed during output: Ctrl-S or P pauses until the next key, Ctrl-C,
// Ctrl-X or S stops the output; any other key is lost.
void PauseOrStopKey(std::uint8_t key);
// A key that answers a menu or a pause: like every input it starts a new
// page and ends a stop.
std::uint8_t GetChoiceKey();
// The pause prompt of a full page, and of the door's own pauses.
void PausePrompt();

} // namespace vp

#endif

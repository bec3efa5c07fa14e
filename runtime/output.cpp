// Output to the caller and the local screen, with the pause and stop keys
// and page pausing.
#include "runtime/output.h"

#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/keys.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

OutputState Output;

namespace {

std::string_view Cut255(std::string_view text) {
  return text.size() > 255 ? text.substr(0, 255) : text;
}

constexpr std::uint8_t CtrlC = 3, CtrlS = 19, CtrlX = 24;

#ifndef VERIPORT_NO_OUTPUT_KEYS // the benchmark's reference is built without

// Asking the keyboard and the line costs a system call each, which would
// be most of a character's cost; once a millisecond a key still acts long
// before anyone could tell. Reading the clock costs about as much as a
// character, so it is read every few characters. A wait may have brought
// keys, and keys come in bursts, so after either the next character asks
// again.
constexpr int CharsPerClockLook = 32;

bool KeyCheckDue() {
  if (Output.KeysCheckedAt >= 0 && wait::Waits() == Output.KeysCheckedWait) {
    if (--Output.CharsToClockLook > 0) return false;
    Output.CharsToClockLook = CharsPerClockLook;
    if (clock::Millis() == Output.KeysCheckedAt) return false;
  }
  Output.KeysCheckedAt = clock::Millis();
  Output.KeysCheckedWait = wait::Waits();
  Output.CharsToClockLook = CharsPerClockLook;
  return true;
}

// After each ordinary character: the caller (or the sysop) may pause or
// stop the output.
void CheckOutputKeys() {
  if (!KeyCheckDue()) {
    StatusTick(); // the bar's pace counts every character, asked or not
    return;
  }
  if (!KeyWaiting()) return;
  Output.KeysCheckedAt = -1;
  PauseOrStopKey(static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetWholeKey()))));
}
#else
void CheckOutputKeys() {}
#endif

void PlainChar(std::uint8_t ch) {
  if (Output.OutputStopped) return;
  WriteChar(ch);
  CheckOutputKeys();
}

} // namespace

void ResetOutput() {
  // The pause text survives: the configuration is read before the session
  // opens, and its text must not be lost here.
  Text<255> pauseText = Output.PauseText;
  Output = OutputState{};
  Output.PauseText = pauseText;
}

void RenderLocal(std::uint8_t ch) {
  if (AnsiOn())
    RenderAnsi(ch);
  else
    console::WriteChar(ch);
}

void WriteChar(std::uint8_t ch) {
  RenderLocal(ch);
  if (!Session.LocalSession) ComPutChar(ch);
}

void WriteRaw(std::string_view text) {
  for (char c : Cut255(text))
    WriteChar(static_cast<std::uint8_t>(c));
}

void WriteLocal(std::string_view text) {
  for (char c : Cut255(text))
    RenderLocal(static_cast<std::uint8_t>(c));
}

void Print(std::string_view text) {
  text = Cut255(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == Output.CodeChar) {
      // A code cut short by the end of the text is no code at all.
      if (i + 2 >= text.size()) return;
      String result = TranslateCode(text.substr(i, 3));
      if (!result.Empty()) WriteRaw(result.View());
      i += 3;
    } else {
      PlainChar(static_cast<std::uint8_t>(text[i]));
      ++i;
    }
  }
}

void PrintLine(std::string_view text) {
  Print(text);
  LineEnd();
}

void LineEnd() {
  if (Session.UserFlags & FlagPagePause) {
    if (Output.LineCounter >= Session.PageLength) {
      PausePrompt();
      Output.LineCounter = 1;
      return;
    }
    ++Output.LineCounter;
  }
  WriteRaw("\r\n");
}

void ClearScreen() {
  char code[3] = {Output.CodeChar, '3', '2'};
  Print(std::string_view(code, 3));
}

void FlushLocalKeyboard() {
  keyboard::FlushTypeAhead();
}

void LocalNotice(std::string_view text) {
  if (console::WhereX() != 1) WriteLocal("\r\n");
  WriteLocal("\xFE ");
  WriteLocal(text);
  WriteLocal("\r\n");
  console::NoticeWithoutTerminal(text);
}

void PauseOrStopKey(std::uint8_t key) {
  if (key == CtrlS || key == 'P') {
    for (;;) {
      StatusTick();
      if (KeyWaiting()) break;
      IdleSleep();
    }
    // A remote key that ended the pause goes with the purge; a local one
    // stays for the next read.
    ComPurgeInput();
  } else if (key == CtrlC || key == CtrlX || key == 'S') {
    Output.OutputStopped = true;
    ComPurgeOutput();
    FlushLocalKeyboard();
  }
}

std::uint8_t GetChoiceKey() {
  Output.OutputStopped = false;
  Output.LineCounter = 1;
  std::uint8_t key = GetWholeKey();
  TakeRestOfLine(key);
  return key;
}

void PausePrompt() {
  Print("\r\n");
  Print(Output.PauseText.View());
  while (!KeyWaiting())
    IdleSleep();
  GetChoiceKey();
  WriteChar('\r');
  for (unsigned i = 0; i < Output.PauseText.Size(); ++i)
    WriteChar(' ');
  WriteChar('\r');
}

} // namespace vp

#include "runtime/input.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/wait.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"
#include "runtime/statusbar.h"

namespace vp {

InputState Input;

void ResetInput() {
  // The prompt texts survive: the configuration is read before the session
  // opens, and its pause text must not be lost here.
  Input.EchoLocal = true;
  Input.EchoRemote = true;
  Input.EchoMask = false;
  Input.SavedCursor = 0;
  Input.PollCounter = 0;
  Input.EndSplit = Input.EndLess = Input.EndGreater = false;
}

void StatusTick() {
  if (++Input.PollCounter >= StatusInterval) {
    DrawStatusBar();
    Input.PollCounter = 0;
  }
}

void IdleSleep() {
  // Nothing on the screen changes more often than the status bar's
  // minutes, so a second at most.
  IdleSleepFor(1000);
}

void IdleSleepFor(unsigned ms) {
  // One sleep until something happens (a key, the line, a signal) or is
  // due. Each millisecond slept past the first counts as a poll, so the bar
  // keeps the pace of a door that polled once a millisecond, and a bar
  // whose text changed is drawn at once.
  std::int64_t start = clock::Millis();
  wait::ForInput(ms);
  std::int64_t slept = clock::Millis() - start;
  if (slept > 1) {
    std::int64_t polls = Input.PollCounter + slept - 1;
    if (polls >= StatusInterval) DrawStatusBar();
    Input.PollCounter = static_cast<std::uint16_t>(polls % StatusInterval);
  }
  if (StatusBarStale()) {
    DrawStatusBar();
    Input.PollCounter = 0;
  }
}

bool KeyWaiting() {
  CheckCarrier();
  StatusTick();
  if (keyboard::KeyPressed()) return true;
  return !Session.LocalSession && ComCharReady();
}

namespace {

std::uint8_t GetKeyFrom(bool &local) {
  for (;;) {
    StatusTick();
    if (KeyWaiting()) break;
    IdleSleep();
  }
  local = keyboard::KeyPressed();
  if (local) return keyboard::ReadKey();
  if (!Session.LocalSession && ComCharReady()) return ComGetChar();
  return 0;
}

} // namespace

std::uint8_t GetKey() {
  bool local;
  return GetKeyFrom(local);
}

std::uint8_t GetWholeKey() {
  bool local;
  std::uint8_t key = GetKeyFrom(local);
  // The local keyboard queues a 0 and its scan code together; a 0 from the
  // caller is a key of its own.
  if (key == 0 && local && keyboard::KeyPressed()) keyboard::ReadKey();
  return key;
}

std::uint8_t GetChoiceKey() {
  Output.OutputStopped = false;
  Output.LineCounter = 1;
  return GetWholeKey();
}

namespace {

std::uint8_t UpCaseKey(std::uint8_t key) {
  return static_cast<std::uint8_t>(UpCaseChar(key));
}

// A key typed while the port is still sending: a pause or stop key, or lost.
void HandleDrainKey(std::uint8_t key) {
  if (key == 19 || key == 'P') {
    for (;;) {
      StatusTick();
      if (KeyWaiting()) break;
      IdleSleep();
    }
    ComPurgeInput();
  } else if (key == 3 || key == 24 || key == 'S') {
    Output.OutputStopped = true;
    ComPurgeOutput();
    FlushLocalKeyboard();
  }
}

} // namespace

std::uint8_t ReadInputKey() {
  Output.OutputStopped = false;
  Output.LineCounter = 1;
  std::uint8_t key = 0;
  do {
    key = 0;
    bool draining = KeyWaiting() && !Session.LocalSession && ComOutputBusy();
    if (draining) {
      // Skipping the normal read for this round keeps a second queued key
      // from being entered while the output still drains.
      HandleDrainKey(UpCaseKey(GetWholeKey()));
    } else if (KeyWaiting()) {
      key = GetKey();
      if (key == '|' || key == '@') {
        char code[3] = {static_cast<char>(key), 0, 0};
        code[1] = static_cast<char>(GetKey());
        code[2] = static_cast<char>(GetKey());
        String sent = TranslateCode(std::string_view(code, 3));
        if (!sent.Empty()) WriteRaw(sent.View());
        key = 0;
      }
    }
    StatusTick();
    if (key == 0 && !draining) IdleSleep();
  } while (key == 0);
  return key;
}

void EchoChar(std::uint8_t ch) {
  if (Session.LocalSession && Input.EchoLocal) RenderLocal(ch);
  if (Input.EchoRemote) ComPutChar(ch);
}

void PausePrompt() {
  Print("\r\n");
  Print(Input.PauseText.View());
  while (!KeyWaiting())
    IdleSleep();
  GetChoiceKey();
  WriteChar('\r');
  for (unsigned i = 0; i < Input.PauseText.Size(); ++i)
    WriteChar(' ');
  WriteChar('\r');
}

bool AskYesNo() {
  std::uint8_t yes = UpCaseKey(Input.YesText.Byte(0));
  std::uint8_t no = UpCaseKey(Input.NoText.Byte(0));
  std::uint8_t key;
  do {
    key = UpCaseKey(ReadInputKey());
  } while (key != 13 && key != yes && key != no);
  bool answer = key == 13 ? Input.YesDefault : key == yes;
  PrintLine(answer ? Input.YesText.View() : Input.NoText.View());
  return answer;
}

} // namespace vp

#include "runtime/input.h"

#include "runtime/keys.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

InputState Input;

void ResetInput() {
  // The yes and no texts survive: they may be set before the session opens.
  Input.EchoLocal = true;
  Input.EchoRemote = true;
  Input.EchoMask = false;
  Input.SavedCursor = 0;
  Input.EndSplit = Input.EndLess = Input.EndGreater = false;
}

namespace {

std::uint8_t UpCaseKey(std::uint8_t key) {
  return static_cast<std::uint8_t>(UpCaseChar(key));
}

} // namespace

std::uint8_t ReadInputKey() {
  Output.OutputStopped = false;
  Output.LineCounter = 1;
  std::uint8_t key = 0;
  do {
    key = 0;
    // The echo of the keys before is not what the caller answers, so a
    // paste is not lost to its own echo still on its way out.
    bool draining = KeyWaiting() && !Session.LocalSession && ComDoorOutputBusy();
    if (draining) {
      // Skipping the normal read for this round keeps a second queued key
      // from being entered while the output still drains.
      PauseOrStopKey(UpCaseKey(GetWholeKey()));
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
      // What the code sent is the caller's doing too.
      ComKeyTaken();
    }
    StatusTick();
    // A code typed (or |74's hang-up) may leave the keys after it queued.
    if (key == 0 && !draining && !KeyQueued()) IdleSleep();
  } while (key == 0);
  return key;
}

void EchoChar(std::uint8_t ch) {
  if (Session.LocalSession && Input.EchoLocal) RenderLocal(ch);
  // A client that refused our echo shows the keys itself: twice would be
  // once too many, and the mask would sit under the clear text.
  if (Input.EchoRemote && !ComPeerEchoes()) ComEchoChar(ch);
}

bool AskYesNo() {
  std::uint8_t yes = UpCaseKey(Input.YesText.Byte(0));
  std::uint8_t no = UpCaseKey(Input.NoText.Byte(0));
  std::uint8_t key;
  do {
    key = UpCaseKey(ReadInputKey());
  } while (key != 13 && key != yes && key != no);
  TakeRestOfLine(key);
  bool answer = key == 13 ? Input.YesDefault : key == yes;
  PrintLine(answer ? Input.YesText.View() : Input.NoText.View());
  return answer;
}

} // namespace vp

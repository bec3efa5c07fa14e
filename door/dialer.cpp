#include "door/dialer.h"

#include "door/config.h"
#include "door/state.h"
#include "platform/line/serial.h"
#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "platform/screen/window.h"
#include "runtime/serial.h"
#include "runtime/session.h"

namespace vp {

namespace {

// The window's layout on the 80 x 25 screen.
constexpr int WinLeft = 15, WinTop = 6, WinRight = 70, WinBottom = 19;
constexpr int FrameFg = 15, FrameBg = 3;
constexpr int BoxLeft = 17, BoxRight = 68;
constexpr int InsideLeft = 18, InsideRight = 67;
constexpr int CommandTop = 9, ResponseTop = 14; // top frame lines of the boxes
constexpr int ActionCol = 29, ActionRow = 7, ActionWidth = 28;
constexpr unsigned BoxWidth = InsideRight - InsideLeft + 1;

void DrawBox(int top, std::string_view title) {
  String line("\xC9");
  for (int i = 0; i < 50; ++i)
    line += '\xCD';
  line += '\xBB';
  window::WriteAt(BoxLeft, top, FrameFg, FrameBg, line.View());
  line.SetChar(0, '\xC8');
  line.SetChar(51, '\xBC');
  window::WriteAt(BoxLeft, top + 4, FrameFg, FrameBg, line.View());
  String blanks;
  for (unsigned i = 0; i < BoxWidth; ++i)
    blanks += ' ';
  for (int row = top + 1; row <= top + 3; ++row) {
    window::WriteAt(BoxLeft, row, FrameFg, FrameBg, "\xBA");
    window::WriteAt(BoxRight, row, FrameFg, FrameBg, "\xBA");
    window::WriteAt(InsideLeft, row, 2, 0, blanks.View());
  }
  window::WriteAt(19, top, 14, 3, title);
}

// One line at the bottom of a box, cut at its edge so the frame survives.
void AddBoxLine(int top, std::string_view text) {
  window::ScrollUp(InsideLeft, top + 1, InsideRight, top + 3);
  String shown = UpCaseText(text);
  shown.Cut(BoxWidth);
  window::WriteAt(InsideLeft, top + 3, 2, 0, shown.View());
}

void ClearModemAction() {
  String blanks;
  for (int i = 0; i < ActionWidth; ++i)
    blanks += ' ';
  window::WriteAt(ActionCol, ActionRow, 8, 3, blanks.View());
}

bool Contains(const String &s, std::string_view what) {
  return s.View().find(what) != std::string_view::npos;
}

bool HasResultWord(const String &s) {
  return Contains(s, "CONNECT") || Contains(s, "NO CARRIER") || Contains(s, "BUSY") ||
         Contains(s, "VOICE") || Contains(s, "NO DIAL");
}

// Waits for one character from the modem until the deadline; false when
// none came in time. The wait sleeps whatever the keyboard holds: a key
// the sysop pressed stays unread and must not cut the sleeps short.
void RemoveAll(String &s, std::string_view word) {
  String out;
  std::string_view v = s.View();
  std::size_t at;
  while ((at = v.find(word)) != std::string_view::npos) {
    out.Append(v.substr(0, at));
    v.remove_prefix(at + word.size());
  }
  out.Append(v);
  s = out;
}

// Collects the modem's result line into `answer`, empty at first. False
// when no result word came within the time-out or before the text was
// full; `answer` then holds what did come.
bool CollectResult(String &answer) {
  std::int64_t deadline = clock::Millis() + ModemAnswerTimeoutMs;
  std::uint8_t ch;
  while (!HasResultWord(answer)) {
    if (answer.Size() >= String::Capacity || !ComGetCharBefore(deadline, ch)) {
      RemoveAll(answer, "RINGING");
      return false;
    }
    if (ch == 0) continue;
    if (answer.Empty() && (ch == 13 || ch == 10)) continue;
    answer += static_cast<char>(ch);
  }
  // At least one more character: a carriage return left by an earlier
  // line (RINGING) does not end the result line.
  do {
    if (answer.Size() >= String::Capacity || !ComGetCharBefore(deadline, ch)) break;
    answer += static_cast<char>(ch);
  } while (!Contains(answer, "\r"));
  RemoveAll(answer, "RINGING");
  return true;
}

} // namespace

String StripLineEnds(std::string_view text) {
  String out;
  for (char c : text)
    if (c != 10) out += c;
  String out2;
  for (char c : out.View())
    if (c != 13) out2 += c;
  return out2;
}

void SendToPort(std::string_view text) {
  for (char c : text)
    ComPutChar(static_cast<std::uint8_t>(c));
}

void OpenModemWindow() {
  window::Open(WinLeft, WinTop, WinRight, WinBottom, FrameFg, FrameBg, window::DoubleFrameShadow);
  window::WriteAt(33, 6, 14, 3, "[ Modem Interaction ]");
  window::WriteAt(18, 7, 8, 3, "Action   :");
  ClearModemAction(); // the field has its colours before the first step
  DrawBox(CommandTop, "[ Veriport ]");
  DrawBox(ResponseTop, "[ Modem ]");
}

void SetModemAction(std::string_view text) {
  if (text.empty()) return;
  ClearModemAction();
  window::WriteAt(ActionCol, ActionRow, 8, 3, text);
}

void SendModemCommand(std::string_view command) {
  AddBoxLine(CommandTop, command);
  for (char c : command) {
    ComPutChar(static_cast<std::uint8_t>(c));
    DelayWithoutKeys(20);
  }
  DelayWithoutKeys(12);
  ComPutChar(13);
  ComPurgeInput();
}

void ShowModemResponse(std::string_view text) {
  AddBoxLine(ResponseTop, StripLineEnds(text).View());
}

void CloseModemWindow() {
  window::Close();
}

bool DialCallback(std::string_view userName, std::string_view number) {
  SendToPort("Hanging up...see ya in a minute!\n\r");
  OpenModemWindow();
  SetModemAction("Hanging Up");
  CarrierWatch = false;
  ComSetDtr(false);
  DelayWithoutKeys(5000);
  ComSetDtr(true);

  String init = UpCaseText(TheConfig.InitString.View());
  String log("Initialized Modem; \"");
  log += init.View();
  log += '"';
  LogLine(log.View());
  SetModemAction("Initializing Modem");
  SendModemCommand(init.View());
  DelayWithoutKeys(8000);
  ComPurgeInput();

  log = "Dialed ";
  log += userName;
  log += "; \"";
  log += number;
  log += '"';
  LogLine(log.View());
  SetModemAction("Dialing");
  String dial = TheConfig.DialString;
  dial += number;
  SendModemCommand(UpCaseText(dial.View()).View());

  String answer;
  ComPurgeInput();
  DelayWithoutKeys(2000);
  SetModemAction("Awaiting Carrier");

  if (!CollectResult(answer)) {
    // What the modem did say, if anything, follows in the log.
    String logged(NoAnswerText);
    String said = StripLineEnds(answer.View());
    if (!said.Empty()) {
      logged += ": ";
      logged += said.View();
    }
    LogLine(logged.View());
    ShowModemResponse(NoAnswerText);
    DelayWithoutKeys(1000);
    return false;
  }
  LogLine(StripLineEnds(answer.View()).View());
  ShowModemResponse(answer.View());
  DelayWithoutKeys(1000);
  return Contains(answer, "CONNECT");
}

} // namespace vp

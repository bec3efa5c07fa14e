// The door's port operations. A session that started local never opened
// the port, and HangUp may later clear LocalSession there, so the wrappers
// go by whether the port is open rather than by the session flag.
#include "runtime/serial.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "base/decimal.h"
#include "base/text.h"
#include "platform/line/serial.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/safeprint.h"
#include "runtime/notice.h"
#include "runtime/sessioninfo.h"

namespace vp {

bool CarrierWatch = true;

namespace {

// A caller who neither presses a key nor takes output this long is taken
// for gone (0: never).
struct Idle {
  std::int64_t LimitMs = 0;
  std::int64_t LastKeyAt = 0;
};

Idle TheIdle;

// Keys that come while the door's own output drains are no answer to it;
// the echo of the keys being answered is no such output.
struct Answer {
  bool DoorOutput = false; // since the last key the dialogue took
};

Answer TheAnswer;

constexpr std::int64_t MaxIdleMinutes = 24 * 60;

void StartIdleWatch() {
  TheIdle.LimitMs = 0;
  TheIdle.LastKeyAt = clock::Millis();
  const char *v = std::getenv("VERIPORT_IDLE_MINUTES");
  if (!v || !*v) return;
  std::int64_t minutes = 0;
  if (ParseDigits(v, MaxIdleMinutes + 1, minutes) && minutes <= MaxIdleMinutes) {
    TheIdle.LimitMs = minutes * 60000;
    return;
  }
  // A typo must not pass for "no limit" unseen.
  String notice("VERIPORT_IDLE_MINUTES=");
  notice += v;
  notice += " is not 0 to 1440 minutes: no idle time-out";
  ShowNotice(notice.View());
}

// VERIPORT_CALLER_CHARSET: what the caller's terminal speaks. A value it
// cannot be is told, and code page 437 goes on.
charset::Kind CallerCharset() {
  charset::Kind kind = charset::Kind::Cp437;
  const char *v = std::getenv("VERIPORT_CALLER_CHARSET");
  if (!v || !*v || charset::Parse(v, kind)) return kind;
  String notice("VERIPORT_CALLER_CHARSET=");
  notice += v;
  notice += " is neither CP437 nor UTF-8; CP437 is used.";
  ShowNotice(notice.View());
  return kind;
}

bool IdleTooLong() {
  if (TheIdle.LimitMs <= 0) return false;
  std::int64_t last = TheIdle.LastKeyAt, took = serial::OutputTakenAt();
  if (took > last) last = took;
  return clock::Millis() - last >= TheIdle.LimitMs;
}

// SetBaud's codes 1 to 8.

} // namespace

std::uint8_t ParameterByte(std::uint16_t rate, char parity, int dataBits, int stopBits) {
  if (rate == 0) return 0;
  // A rate the byte cannot name takes bits 0, as 19200 does.
  int b = 0;
  for (int i = 0; i < 8; ++i)
    if (serial::ParamRates[i] == rate) b = i << 5;
  if (dataBits >= 5 && dataBits <= 8) b += dataBits - 5;
  if (parity == 'n') b += 16;
  if (parity == 'O' || parity == 'o') b += 8;
  if (parity == 'E' || parity == 'e') b += 24;
  if (stopBits == 2) b += 4;
  return static_cast<std::uint8_t>(b);
}

void ComSetParams(std::uint16_t rate, char parity, int dataBits, int stopBits) {
  if (rate == 0 || !serial::IsOpen()) return;
  serial::SetParams(ParameterByte(rate, parity, dataBits, stopBits));
}

void ComPutChar(std::uint8_t byte) {
  TheAnswer.DoorOutput = true;
  if (serial::IsOpen()) serial::PutChar(byte);
}

void ComPutBytes(const std::uint8_t *bytes, std::size_t n) {
  TheAnswer.DoorOutput = true;
  if (serial::IsOpen()) serial::PutBytes(bytes, n);
}

void ComEchoChar(std::uint8_t byte) {
  if (serial::IsOpen()) serial::PutChar(byte);
}

std::uint8_t ComGetChar() {
  if (!serial::IsOpen()) return 0;
  std::uint8_t key = serial::GetChar();
  TheIdle.LastKeyAt = clock::Millis();
  return key;
}

bool CarrierPresent() {
  if (!CarrierWatch) return true;
  return serial::IsOpen() && serial::CarrierDetect();
}

bool ComCharReady() {
  return serial::IsOpen() && serial::ReceiveReady();
}

bool ComOutputBusy() {
  return serial::IsOpen() && !serial::TransmitEmpty();
}

bool ComDoorOutputBusy() {
  return TheAnswer.DoorOutput && ComOutputBusy();
}

void ComKeyTaken() {
  TheAnswer.DoorOutput = false;
}

bool ComInit() {
  if (Session.LocalSession) return true;
  StartIdleWatch();
  serial::SetCallerCharset(CallerCharset());
  serial::Handover handed{Session.HandedLine.View(), Session.HandedName.View()};
  if (serial::Init(Session.ComPort - 1, handed)) return true;
  // Under the exit's "FOSSIL driver not installed!": what was tried and why.
  std::string_view why = serial::LastFailure();
  if (!why.empty()) {
    console::ShowAtEnd(why);
    // A host that hands the line over is told in the log what was wrong
    // with it.
    if (!handed.Name.empty()) LogLine(why);
    // The screen does not last; a log the BBS keeps of standard error does.
    if (console::Mirrored() && !isatty(STDERR_FILENO)) safeprint::ErrorLine(why);
  }
  return false;
}

bool ComCanDial() {
  return serial::CanDial();
}

bool ComPeerEchoes() {
  return serial::IsOpen() && serial::PeerEchoes();
}

void ComDeinit() {
  if (serial::IsOpen()) serial::Deinit();
}

void ComSetDtr(bool raise) {
  if (serial::IsOpen()) serial::SetDtr(raise);
}

void ComPurgeOutput() {
  if (serial::IsOpen()) serial::PurgeOutput();
}

void ComPurgeInput() {
  if (serial::IsOpen()) serial::PurgeInput();
}

bool CheckCarrier() {
  if (Session.LocalSession) return true;
  if (!CarrierPresent()) ExitDoor(ReasonCarrierLost);
  // Only while the carrier is watched: the call-back's own waits are not
  // the caller's.
  if (CarrierWatch && IdleTooLong()) {
    LogLine("Idle time-out.");
    ExitDoor(ReasonCarrierLost);
  }
  return true;
}

void HangUp() {
  // A local session has no carrier: once it is no longer local, the
  // carrier checks end the door.
  if (Session.LocalSession) Session.LocalSession = false;
  ComSetDtr(false);
  std::int32_t mark = ClockSeconds();
  for (;;) {
    CheckCarrier();
    if (keyboard::KeyPressed() || SecondsSince(mark) > 3) break;
    wait::ForInput(10);
  }
  ComSetDtr(true);
  ComPurgeInput();
}

void DelayWithoutKeys(unsigned ms) {
  std::int64_t end = clock::Millis() + ms;
  for (;;) {
    std::int64_t left = end - clock::Millis();
    wait::Delay(left > 0 ? static_cast<unsigned>(left) : 0);
    if (end - clock::Millis() <= 0) return;
  }
}

bool ComGetCharBefore(std::int64_t deadline, std::uint8_t &ch) {
  while (!ComCharReady()) {
    std::int64_t left = deadline - clock::Millis();
    if (left <= 0) return false;
    wait::ForLine(static_cast<unsigned>(left));
  }
  ch = ComGetChar();
  return true;
}

} // namespace vp

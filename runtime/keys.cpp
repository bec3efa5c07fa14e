// Keys from both keyboards, and the sleeps between them.
#include "runtime/keys.h"

#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/keyboard.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"
#include "runtime/statusbar.h"

namespace vp {

PollState Polls;

void StatusTick() {
  if (++Polls.Count >= StatusInterval) {
    DrawStatusBar();
    Polls.Count = 0;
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
    std::int64_t polls = Polls.Count + slept - 1;
    if (polls >= StatusInterval) DrawStatusBar();
    Polls.Count = static_cast<std::uint16_t>(polls % StatusInterval);
  }
  if (StatusBarStale()) {
    DrawStatusBar();
    Polls.Count = 0;
  }
}

bool KeyQueued() {
  return keyboard::KeyPressed() || (!Session.LocalSession && ComCharReady());
}

bool KeyWaiting() {
  CheckCarrier();
  StatusTick();
  return KeyQueued();
}

namespace {

// Where the last key came from.
bool KeyFromLine = false;

std::uint8_t GetKeyFrom(bool &local) {
  for (;;) {
    StatusTick();
    if (KeyWaiting()) break;
    IdleSleep();
  }
  local = keyboard::KeyPressed();
  KeyFromLine = false;
  if (local) return keyboard::ReadKey();
  KeyFromLine = !Session.LocalSession && ComCharReady();
  if (KeyFromLine) return ComGetChar();
  return 0;
}

} // namespace

void TakeRestOfLine(std::uint8_t key) {
  if (!KeyFromLine || key == 13 || !ComPeerEchoes()) return;
  while (ComCharReady())
    if (ComGetChar() == 13) return;
}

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

} // namespace vp

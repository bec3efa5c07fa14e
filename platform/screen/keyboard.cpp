// The local keyboard: terminal bytes in raw mode, decoded into PC keys.
#include "platform/screen/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include "base/decimal.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/cp437.h"
#include "platform/screen/terminal.h"

namespace vp::keyboard {

namespace {

constexpr std::uint8_t Esc = 27;
// A sequence longer than this is nothing we know; it is read to its end
// and dropped.
constexpr std::size_t Overflowed = sizeof(Decoder::Pending);
constexpr std::size_t MaxStored = Overflowed - 1;
// Terminals send a whole sequence at once; an ESC alone this long is a key.
constexpr std::int64_t LoneEscMs = 25;

std::size_t Key(std::uint8_t *out, std::uint8_t key) {
  out[0] = key;
  return 1;
}

std::size_t Extended(std::uint8_t *out, std::uint8_t scan) {
  out[0] = 0;
  out[1] = scan;
  return 2;
}

using console::FromUnicode;
using console::Utf8Length;

std::size_t Plain(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (b == Esc || Utf8Length(b) != 0) {
    d.Pending[0] = b;
    d.PendingLength = 1;
    d.Alt = false;
    d.EscEarlier = false;
    return 0;
  }
  if (b == 127) return Key(out, 8);    // the terminal's Backspace
  if (b == 0) return Extended(out, 3); // Ctrl-@, as the PC delivers it
  if (b < 0x80) return Key(out, b);
  return 0; // not UTF-8
}

// The numbers of a sequence's parameters ("1;5" gives 1 and 5); a missing
// one is 0.
void Numbers(const Decoder &d, int &first, int &second) {
  first = second = 0;
  int *n = &first;
  for (std::size_t i = 2; i < d.PendingLength; ++i) {
    std::uint8_t b = d.Pending[i];
    if (b == ';') {
      if (n == &second) break;
      n = &second;
      continue;
    }
    if (!IsDigit(b)) break;
    // No key has a number of four digits.
    AddDigit(*n, b, 1000);
  }
}

// The keys of the PC's extended codes and their scan codes: plain, with
// Shift, with Ctrl, with Alt (the BIOS's order of precedence is Alt, Ctrl,
// Shift).
enum PcKey {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PgUp,
  PgDn,
  Ins,
  Del,
  BackTab,
  NoKey
};

constexpr std::uint8_t Scans[NoKey][4] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160}, {75, 75, 115, 155},   {77, 77, 116, 157},
    {71, 71, 119, 151}, {79, 79, 117, 159}, {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163}, {15, 15, 148, 165},
};

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::size_t Modified(std::uint8_t *out, PcKey key, int modifier, bool alt) {
  int bits = modifier >= 2 ? modifier - 1 : 0;
  int column = (alt || (bits & 10)) ? 3 : (bits & 4) ? 2 : (bits & 1) ? 1 : 0;
  return Extended(out, Scans[key][column]);
}

PcKey TildeKey(int n) {
  switch (n) {
  case 1:
  case 7:
    return Home;
  case 4:
  case 8:
    return End;
  case 2:
    return Ins;
  case 3:
    return Del;
  case 5:
    return PgUp;
  case 6:
    return PgDn;
  case 23:
    return F11;
  case 24:
    return F12;
  default:
    break;
  }
  if (n >= 11 && n <= 15) return static_cast<PcKey>(F1 + n - 11);
  if (n >= 17 && n <= 21) return static_cast<PcKey>(F6 + n - 17);
  return NoKey;
}

// A finished ESC [ or ESC O sequence.
std::size_t Finish(const Decoder &d, std::uint8_t final, std::uint8_t *out) {
  if (d.PendingLength == Overflowed) return 0;
  for (std::size_t i = 2; i < d.PendingLength; ++i) {
    std::uint8_t b = d.Pending[i];
    if (b < '0' || b > ';') return 0; // private markers and intermediates: not keys
  }
  bool ss3 = d.Pending[1] == 'O';
  int first = 0, second = 0;
  Numbers(d, first, second);
  bool hasSecond = false;
  for (std::size_t i = 2; i < d.PendingLength; ++i)
    if (d.Pending[i] == ';') hasSecond = true;
  // ESC [ 1 ; m X and ESC [ n ; m ~ carry the modifier second; some
  // terminals send ESC O m X.
  int modifier = ss3 ? first : second;
  PcKey key = NoKey;
  switch (final) {
  case 'A':
    key = Up;
    break;
  case 'B':
    key = Down;
    break;
  case 'C':
    key = Right;
    break;
  case 'D':
    key = Left;
    break;
  case 'H':
    key = Home;
    break;
  case 'F':
    key = End;
    break;
  case 'Z':
    if (!ss3) key = BackTab;
    break;
  case 'P':
  case 'Q':
  case 'R':
  case 'S':
    // Through CSI only in the modified form ESC [ 1 ; m P; anything else,
    // ESC [ row ; col R above all, is a report, not a key.
    if (ss3 || (first == 1 && hasSecond)) key = static_cast<PcKey>(F1 + (final - 'P'));
    break;
  case '~':
    if (!ss3) key = TildeKey(first);
    break;
  default:
    break;
  }
  if (key == NoKey) return 0;
  return Modified(out, key, modifier, d.Alt);
}

// The scan code of Alt and a key with a character code, 0 when the PC has
// none. Shifted keys give the code of their key.
std::uint8_t AltScan(std::uint8_t b) {
  static constexpr std::uint8_t Letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (b >= 'a' && b <= 'z') return Letters[b - 'a'];
  if (b >= 'A' && b <= 'Z') return Letters[b - 'A'];
  if (b >= '1' && b <= '9') return static_cast<std::uint8_t>(120 + b - '1');
  static constexpr std::string_view Keys = "0)-_=+!@#$%^&*([{]};:'\"`~\\|,<.>/?";
  static constexpr std::uint8_t Codes[] = {129, 129, 130, 130, 131, 131, 120, 121, 122, 123, 124,
                                           125, 126, 127, 128, 26,  26,  27,  27,  39,  39,  40,
                                           40,  41,  41,  43,  43,  51,  51,  52,  52,  53,  53};
  static_assert(sizeof Codes == Keys.size());
  std::size_t at = Keys.find(static_cast<char>(b));
  if (at != std::string_view::npos) return Codes[at];
  switch (b) {
  case Esc:
    return 1;
  case 8:
  case 127:
    return 14;
  case 9:
    return 165;
  case 13:
    return 28;
  default:
    return 0;
  }
}

std::size_t FeedEscape(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (d.PendingLength == 1) {
    if (b == '[' || b == 'O') {
      d.Pending[d.PendingLength++] = b;
      d.Split = d.EscEarlier;
      return 0;
    }
    // A terminal sends Alt and a key as ESC and the key in one write; an
    // ESC from an earlier read was the Esc key.
    bool alt = d.Alt, sameRead = !d.EscEarlier;
    d.PendingLength = 0;
    d.Alt = false;
    std::size_t n = 0;
    if (alt) {
      n = Extended(out, AltScan(Esc));
    } else if (sameRead && b == Esc) {
      Plain(d, Esc, out); // ESC ESC: Alt-Esc, or Alt and the sequence after it
      d.Alt = true;
      return 0;
    } else if (sameRead && AltScan(b) != 0) {
      return Extended(out, AltScan(b));
    } else {
      n = Key(out, Esc);
    }
    return n + Plain(d, b, out + n);
  }
  // The Linux console's F1 to F5: ESC [ [ A to E.
  if (d.PendingLength == 2 && d.Pending[1] == '[' && b == '[') {
    d.Pending[d.PendingLength++] = b;
    return 0;
  }
  if (d.PendingLength == 3 && d.Pending[2] == '[') {
    d.PendingLength = 0;
    if (b >= 'A' && b <= 'E') return Extended(out, static_cast<std::uint8_t>(59 + b - 'A'));
    return 0;
  }
  if (b >= 0x20 && b <= 0x3F) {
    if (d.PendingLength < MaxStored)
      d.Pending[d.PendingLength++] = b;
    else
      d.PendingLength = Overflowed;
    return 0;
  }
  if (b >= 0x40 && b <= 0x7E) {
    std::size_t n = Finish(d, b, out);
    d.PendingLength = 0;
    return n;
  }
  // A control byte breaks the sequence off; the byte itself counts.
  d.PendingLength = 0;
  return Plain(d, b, out);
}

std::size_t FeedUtf8(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (b < 0x80 || b > 0xBF) {
    d.PendingLength = 0;
    return Plain(d, b, out);
  }
  d.Pending[d.PendingLength++] = b;
  std::size_t need = Utf8Length(d.Pending[0]);
  if (d.PendingLength < need) return 0;
  d.PendingLength = 0;
  std::uint8_t ch = FromUnicode(console::Utf8Value(d.Pending, need));
  return ch ? Key(out, ch) : 0;
}

std::size_t Feed(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (d.PendingLength == 0) return Plain(d, b, out);
  if (d.Pending[0] == Esc) return FeedEscape(d, b, out);
  return FeedUtf8(d, b, out);
}

constexpr std::size_t QueueCapacity = 128;

struct KeyboardState {
  Decoder Dec;
  std::int64_t LastByteAt = 0;
  std::uint8_t Queue[QueueCapacity];
  std::size_t Head = 0, Count = 0;
};

KeyboardState TheKeyboard;

// Queues decoded keys; a two-key code goes in whole or not at all.
void Enqueue(const std::uint8_t *keys, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t need = (keys[i] == 0 && i + 1 < n) ? 2 : 1;
    if (TheKeyboard.Count + need > QueueCapacity) return;
    for (std::size_t k = 0; k < need; ++k)
      TheKeyboard.Queue[(TheKeyboard.Head + TheKeyboard.Count++) % QueueCapacity] = keys[i + k];
    i += need - 1;
  }
}

// A byte gives at most two keys, and what the decoder holds back at most
// two more.
std::size_t ReadableBytes() {
  std::size_t room = QueueCapacity - TheKeyboard.Count;
  return room < 4 ? 0 : (room - 2) / 2;
}

void ReadAvailable() {
  int fd = terminal::Fd();
  if (fd < 0) return;
  std::uint8_t in[64];
  std::uint8_t keys[2 * sizeof in + 16];
  for (;;) {
    std::size_t want = ReadableBytes();
    if (want == 0) break;
    if (want > sizeof in) want = sizeof in;
    // EINTR ends the round too: a read from the background raises SIGTTIN
    // again at once, and the stop it asks for comes at the next wait.
    ssize_t n = ::read(fd, in, want);
    if (n <= 0) break;
    TheKeyboard.LastByteAt = clock::Millis();
    Enqueue(keys, Decode(TheKeyboard.Dec, in, static_cast<std::size_t>(n), keys));
    if (static_cast<std::size_t>(n) < want) break;
  }
  if (TheKeyboard.Dec.PendingLength > 0 && clock::Millis() - TheKeyboard.LastByteAt >= LoneEscMs)
    Enqueue(keys, DecodeTimeout(TheKeyboard.Dec, keys));
}

} // namespace

std::size_t Decode(Decoder &d, const std::uint8_t *in, std::size_t n, std::uint8_t *out) {
  std::size_t count = 0;
  d.EscEarlier = d.PendingLength > 0;
  for (std::size_t i = 0; i < n; ++i)
    count += Feed(d, in[i], out + count);
  return count;
}

std::size_t DecodeTimeout(Decoder &d, std::uint8_t *out) {
  std::size_t count = 0;
  // ESC alone is the Esc key (Alt-Esc after another ESC), ESC [ or ESC O
  // of one read are Alt-[ and Alt-O; anything longer is a sequence cut
  // short and is dropped.
  if (d.PendingLength >= 1 && d.PendingLength <= 2 && d.Pending[0] == Esc) {
    if (d.PendingLength == 1 && d.Alt) {
      count = Extended(out, AltScan(Esc));
    } else if (d.PendingLength == 1) {
      count = Key(out, Esc);
    } else if (!d.Split) {
      count = Extended(out, AltScan(d.Pending[1]));
    } else {
      out[count++] = Esc;
      out[count++] = d.Pending[1];
    }
  }
  d.PendingLength = 0;
  d.Alt = false;
  return count;
}

int Fd() {
  return terminal::Fd();
}

namespace {

// Keys left in the terminal while the queue is full must not wake a wait,
// nor keys a wait that does not read them.
short KeyEvents(void *, const wait::Request &r) {
  return r.What == wait::Kind::Input && HasRoom() ? POLLIN : 0;
}

// A lone ESC held past its end becomes a key, queued, not acted on: a wait
// that does not read keys would otherwise find that end due at once, every
// time, and never sleep. That ends the wait: the waiter may look for it.
bool ReleaseHeldKeys(void *, const wait::Request &r) {
  if (r.What == wait::Kind::Input) return false;
  std::int64_t due = HeldKeysDueAt();
  if (due < 0 || due > clock::Millis()) return false;
  KeyPressed();
  return true;
}

std::int64_t HeldKeysDue(void *, const wait::Request &) {
  return HeldKeysDueAt();
}

[[maybe_unused]] const int Source = wait::Add(
    {wait::Role::Other, [](void *) { return Fd(); }, KeyEvents, ReleaseHeldKeys, HeldKeysDue});

} // namespace

bool KeyPressed() {
  ReadAvailable();
  return TheKeyboard.Count > 0;
}

std::int64_t HeldKeysDueAt() {
  return TheKeyboard.Dec.PendingLength > 0 ? TheKeyboard.LastByteAt + LoneEscMs : -1;
}

bool HasRoom() {
  return ReadableBytes() > 0;
}

std::uint8_t ReadKey() {
  while (!KeyPressed())
    wait::ForInput(1);
  std::uint8_t key = TheKeyboard.Queue[TheKeyboard.Head];
  TheKeyboard.Head = (TheKeyboard.Head + 1) % QueueCapacity;
  --TheKeyboard.Count;
  return key;
}

void FlushTypeAhead() {
  // Everything the terminal holds goes too, not only what the queue took.
  do {
    TheKeyboard.Count = 0;
    ReadAvailable();
  } while (TheKeyboard.Count > 0);
  TheKeyboard.Dec = Decoder{};
}

void PushKeys(const std::uint8_t *keys, std::size_t n) {
  Enqueue(keys, n);
}

} // namespace vp::keyboard

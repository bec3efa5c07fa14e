// The local keyboard: terminal bytes in raw mode, decoded into PC keys.
#include "platform/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program.h"
#include "platform/wait.h"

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

// The CP437 byte of a Unicode character above ASCII, 0 when there is none.
// Only the upper half is searched: the control pictures would turn a typed
// character into a control key.
std::uint8_t FromUnicode(std::uint32_t cp) {
  static std::uint32_t Upper[128];
  static bool Built = false;
  if (!Built) {
    for (int i = 0; i < 128; ++i) {
      std::string_view g = console::Glyph(static_cast<std::uint8_t>(128 + i));
      auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(g[k]));
      };
      std::uint32_t v = 0;
      if (g.size() == 2) v = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      if (g.size() == 3) v = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      Upper[i] = v;
    }
    Built = true;
  }
  for (int i = 0; i < 128; ++i)
    if (Upper[i] == cp) return static_cast<std::uint8_t>(128 + i);
  return 0;
}

std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::size_t Plain(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (b == Esc || Utf8Length(b) != 0) {
    d.Pending[0] = b;
    d.PendingLength = 1;
    return 0;
  }
  if (b == 127) return Key(out, 8);    // the terminal's Backspace
  if (b == 0) return Extended(out, 3); // Ctrl-@, as the PC delivers it
  if (b < 0x80) return Key(out, b);
  return 0; // not UTF-8
}

int FirstNumber(const Decoder &d) {
  int n = 0;
  for (std::size_t i = 2; i < d.PendingLength; ++i) {
    std::uint8_t b = d.Pending[i];
    if (b < '0' || b > '9') break;
    // No key has a number of four digits; a longer run must not overflow.
    if (n < 1000) n = n * 10 + (b - '0');
  }
  return n;
}

// A finished ESC [ or ESC O sequence; modifiers (ESC [ 1 ; 5 A) are ignored.
std::size_t Finish(const Decoder &d, std::uint8_t final, std::uint8_t *out) {
  if (d.PendingLength == Overflowed) return 0;
  for (std::size_t i = 2; i < d.PendingLength; ++i) {
    std::uint8_t b = d.Pending[i];
    if (b < '0' || b > ';') return 0; // private markers and intermediates: not keys
  }
  bool ss3 = d.Pending[1] == 'O';
  switch (final) {
  case 'A':
    return Extended(out, 72);
  case 'B':
    return Extended(out, 80);
  case 'C':
    return Extended(out, 77);
  case 'D':
    return Extended(out, 75);
  case 'H':
    return Extended(out, 71);
  case 'F':
    return Extended(out, 79);
  case 'P':
  case 'Q':
  case 'R':
  case 'S':
    // Through CSI only in the modified form ESC [ 1 ; m P; anything else,
    // ESC [ row ; col R above all, is a report, not a key.
    if (!ss3 && (FirstNumber(d) != 1 || d.PendingLength < 4 || d.Pending[3] != ';')) return 0;
    return Extended(out, static_cast<std::uint8_t>(59 + (final - 'P')));
  case '~':
    break;
  default:
    return 0;
  }
  if (ss3) return 0;
  int n = FirstNumber(d);
  switch (n) {
  case 1:
  case 7:
    return Extended(out, 71);
  case 4:
  case 8:
    return Extended(out, 79);
  case 2:
    return Extended(out, 82);
  case 3:
    return Extended(out, 83);
  case 5:
    return Extended(out, 73);
  case 6:
    return Extended(out, 81);
  default:
    break;
  }
  if (n >= 11 && n <= 15) return Extended(out, static_cast<std::uint8_t>(59 + n - 11));
  if (n >= 17 && n <= 21) return Extended(out, static_cast<std::uint8_t>(64 + n - 17));
  return 0;
}

std::size_t FeedEscape(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (d.PendingLength == 1) {
    if (b == '[' || b == 'O') {
      d.Pending[d.PendingLength++] = b;
      return 0;
    }
    // ESC and a key together (Alt held): both as they are.
    d.PendingLength = 0;
    std::size_t n = Key(out, Esc);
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
  std::uint32_t cp = d.Pending[0] & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < need; ++i)
    cp = (cp << 6) | (d.Pending[i] & 0x3F);
  d.PendingLength = 0;
  std::uint8_t ch = FromUnicode(cp);
  return ch ? Key(out, ch) : 0;
}

std::size_t Feed(Decoder &d, std::uint8_t b, std::uint8_t *out) {
  if (d.PendingLength == 0) return Plain(d, b, out);
  if (d.Pending[0] == Esc) return FeedEscape(d, b, out);
  return FeedUtf8(d, b, out);
}

constexpr std::size_t QueueCapacity = 128;

struct KeyboardState {
  bool Initialised = false;
  bool Raw = false;
  termios Saved = {};
  int Fd = -1;
  Decoder Dec;
  std::int64_t LastByteAt = 0;
  std::uint8_t Queue[QueueCapacity];
  std::size_t Head = 0, Count = 0;
};

KeyboardState K;

// Queues decoded keys; a two-key code goes in whole or not at all.
void Enqueue(const std::uint8_t *keys, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t need = (keys[i] == 0 && i + 1 < n) ? 2 : 1;
    if (K.Count + need > QueueCapacity) return;
    for (std::size_t k = 0; k < need; ++k)
      K.Queue[(K.Head + K.Count++) % QueueCapacity] = keys[i + k];
    i += need - 1;
  }
}

void ReadAvailable() {
  if (K.Fd < 0) return;
  std::uint8_t in[64];
  std::uint8_t keys[2 * sizeof in + 16];
  for (;;) {
    ssize_t n = ::read(K.Fd, in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    K.LastByteAt = clock::Millis();
    Enqueue(keys, Decode(K.Dec, in, static_cast<std::size_t>(n), keys));
    if (static_cast<std::size_t>(n) < sizeof in) break;
  }
  if (K.Dec.PendingLength > 0 && clock::Millis() - K.LastByteAt >= LoneEscMs)
    Enqueue(keys, DecodeTimeout(K.Dec, keys));
}

} // namespace

std::size_t Decode(Decoder &d, const std::uint8_t *in, std::size_t n, std::uint8_t *out) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i)
    count += Feed(d, in[i], out + count);
  return count;
}

std::size_t DecodeTimeout(Decoder &d, std::uint8_t *out) {
  std::size_t count = 0;
  // ESC alone is the Esc key, ESC [ or ESC O alone are Alt-[ and Alt-O;
  // anything longer is a sequence cut short and is dropped.
  if (d.PendingLength >= 1 && d.PendingLength <= 2 && d.Pending[0] == Esc) {
    out[count++] = Esc;
    if (d.PendingLength == 2) out[count++] = d.Pending[1];
  }
  d.PendingLength = 0;
  return count;
}

void Init() {
  if (K.Initialised) return;
  K.Initialised = true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &K.Saved) != 0) return;
  termios raw = K.Saved;
  // Ctrl-C, Ctrl-S and Ctrl-Z are keys; Enter stays CR; nothing echoes;
  // reads return at once with what there is.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  K.Raw = true;
  K.Fd = STDIN_FILENO;
  program::AddExitHook(Restore);
}

void Restore() {
  if (!K.Raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &K.Saved);
  K.Raw = false;
  K.Fd = -1;
}

int Fd() {
  return K.Fd;
}

bool KeyPressed() {
  ReadAvailable();
  return K.Count > 0;
}

std::uint8_t ReadKey() {
  while (!KeyPressed())
    wait::ForInput(1);
  std::uint8_t key = K.Queue[K.Head];
  K.Head = (K.Head + 1) % QueueCapacity;
  --K.Count;
  return key;
}

void FlushTypeAhead() {
  ReadAvailable();
  K.Count = 0;
  K.Dec.PendingLength = 0;
}

void PushKeys(const std::uint8_t *keys, std::size_t n) {
  Enqueue(keys, n);
}

} // namespace vp::keyboard

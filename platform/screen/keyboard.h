// The local keyboard, read from the terminal in raw mode.
//
// Keys arrive as the PC delivered them: printable and control keys as their
// byte (Ctrl-C is 3, not a signal), keys without a character code as 0 and
// then the scan code (Up 72, Down 80, Left 75, Right 77, Home 71, End 79,
// PgUp 73, PgDn 81, Ins 82, Del 83, F1 to F10 59 to 68, F11 133, F12 134).
// Shift, Ctrl and Alt with those keys give the PC's own scan codes (Shift-F1
// 84, Ctrl-Left 115, ...). ESC and a key in one read from the terminal is
// Alt and that key (Alt-X is 0, 45); an ESC alone is 27.
#ifndef VERIPORT_PLATFORM_KEYBOARD_H
#define VERIPORT_PLATFORM_KEYBOARD_H

#include <cstddef>
#include <cstdint>

namespace vp::keyboard {

// Keys come from the sysop's terminal that console::Init opens
// (platform/screen/terminal.h); without a terminal the keyboard stays empty.
// Descriptor the waits sleep on (-1 when there is no keyboard).
int Fd();

// When the bytes held back (an ESC that may start a sequence) become keys
// of their own (clock::Millis); -1 when none are held.
std::int64_t HeldKeysDueAt();

// True when a key is waiting. Never blocks; reads from the terminal only
// what the key queue has room for, the rest stays in the terminal.
bool KeyPressed();
// False while the key queue is too full to read the terminal: the waits
// then do not wake for the keyboard.
bool HasRoom();
// The next key; waits (sleeping) until there is one.
std::uint8_t ReadKey();
// Discards every key waiting.
void FlushTypeAhead();

// Tests: keys queued as if typed.
void PushKeys(const std::uint8_t *keys, std::size_t n);

// The decoder from terminal bytes to PC keys, on its own for tests.
struct Decoder {
  std::uint8_t Pending[16];
  std::size_t PendingLength = 0;
  bool EscEarlier = false; // the held ESC came in an earlier read
  bool Split = false;      // ESC [ or ESC O came in two reads
  bool Alt = false;        // ESC ESC: what follows is with Alt
};
// Feeds the bytes of one read from the terminal; decoded keys are written
// to `out` (room for 2 keys per input byte plus 16), their count returned. An ESC that may start a
// sequence is held back until more bytes come or DecodeTimeout is called.
std::size_t Decode(Decoder &d, const std::uint8_t *in, std::size_t n, std::uint8_t *out);
// No more bytes came: what is held back is delivered as keys.
std::size_t DecodeTimeout(Decoder &d, std::uint8_t *out);

} // namespace vp::keyboard

#endif

// The local ANSI emulation fed a caller's bytes: the first four bytes pick
// the text window, the rest goes through RenderAnsi one byte at a time.
// Whatever arrives, the cursor stays inside the window, nothing outside it
// is touched (the status bar lives there), the sequence buffer keeps its
// shape and limit, and the terminal mirror draws the result with our own
// sequences only.
#include <cstdint>
#include <string_view>

#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "tests/fuzz/support.h"

namespace {

void CheckState() {
  const vp::AnsiState &a = vp::Ansi;
  std::string_view seq = a.Sequence.View();
  VPF_CHECK(seq.size() <= 40, "sequence of %zu characters", seq.size());
  VPF_CHECK(seq.empty() || seq[0] == '\x1b', "sequence without its ESC");
  VPF_CHECK(seq.size() < 2 || seq[1] == '[', "sequence without its [");
  VPF_CHECK(!a.QuoteMode || seq.size() >= 2, "quote mode outside a sequence");
  const vp::console::Screen &s = vp::console::TheScreen;
  bool none = a.SavedX == 0 && a.SavedY == 0;
  bool inside = a.SavedX >= 1 && a.SavedX <= s.Right - s.Left + 1 && a.SavedY >= 1 &&
                a.SavedY <= s.Bottom - s.Top + 1;
  VPF_CHECK(none || inside, "saved position %u,%u outside the window", a.SavedX, a.SavedY);
}

void One(std::string_view input) {
  std::string_view bytes = vpf::TakeWindow(input);
  vp::ResetAnsi();
  vp::ResetOutput();
  const vp::console::Screen before = vp::console::TheScreen;

  for (char c : bytes) {
    vp::RenderAnsi(static_cast<std::uint8_t>(c));
    vpf::CheckCursorInWindow("a byte");
    CheckState();
  }
  vpf::CheckOutsideWindow(before);
  vpf::CheckMirror();
}

} // namespace

const vpf::Target vpf::TheTarget = {"ansi", nullptr, nullptr, One};

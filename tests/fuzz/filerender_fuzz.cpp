// The display-file interpreter fed a sysop's file: the first four bytes
// pick the text window, the rest goes through RenderFileChar. The cursor
// stays inside the window (one column past its right edge only after the
// screen's last cell was written), nothing outside the window is touched,
// the last cell is written without scrolling, the parameter text holds only
// digits and semicolons, and the mirror draws the result with our own
// sequences only. The same bytes rendered in blocks of varying size leave
// the very same screen and interpreter state.
#include <cstdint>
#include <string_view>

#include "platform/screen/console.h"
#include "runtime/display.h"
#include "tests/fuzz/support.h"

namespace {

void CheckState() {
  const vp::FileRenderState &f = vp::FileRender;
  VPF_CHECK(f.Mode == vp::FileRenderState::Normal || f.Mode == vp::FileRenderState::AfterEsc ||
                f.Mode == vp::FileRenderState::InSequence,
            "mode %d", static_cast<int>(f.Mode));
  for (char c : f.Params.View())
    VPF_CHECK((c >= '0' && c <= '9') || c == ';', "parameter character %d", c);
  VPF_CHECK(f.Mode == vp::FileRenderState::InSequence || f.Params.Empty(),
            "parameters kept outside a sequence");

  const vp::console::Screen &s = vp::console::TheScreen;
  if (s.CursorX == s.Right + 1)
    VPF_CHECK(s.Right == vp::console::Columns && s.CursorY == vp::console::Rows,
              "cursor past the right edge at %d,%d", s.CursorX, s.CursorY);
  bool none = f.SavedX == 0 && f.SavedY == 0;
  bool inside = f.SavedX >= 1 && f.SavedX <= s.Right - s.Left + 2 && f.SavedY >= 1 &&
                f.SavedY <= s.Bottom - s.Top + 1;
  VPF_CHECK(none || inside, "saved position %u,%u outside the window", f.SavedX, f.SavedY);
}

bool Drawn(std::uint8_t ch) {
  return ch != 7 && ch != 8 && ch != 9 && ch != 10 && ch != 12 && ch != 13 && ch != 27;
}

bool SameScreen(const vp::console::Screen &a, const vp::console::Screen &b) {
  for (int r = 0; r < vp::console::Rows; ++r)
    for (int c = 0; c < vp::console::Columns; ++c)
      if (a.Cells[r][c].Char != b.Cells[r][c].Char || a.Cells[r][c].Attr != b.Cells[r][c].Attr)
        return false;
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom &&
         a.CursorX == b.CursorX && a.CursorY == b.CursorY && a.Attr == b.Attr;
}

// Blocks of 1, 2, 3, ... bytes, so that every cut falls somewhere.
void CheckBlocks(std::string_view bytes, const vp::console::Screen &before) {
  const vp::console::Screen byChar = vp::console::TheScreen;
  const vp::FileRenderState stateByChar = vp::FileRender;
  vp::console::TheScreen = before;
  vp::FileRender = vp::FileRenderState{};
  const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
  for (std::size_t at = 0, len = 1; at < bytes.size(); at += len, ++len)
    vp::RenderFileBlock(p + at, len < bytes.size() - at ? len : bytes.size() - at);
  VPF_CHECK(SameScreen(vp::console::TheScreen, byChar), "blocks drew another screen");
  VPF_CHECK(vp::FileRender.Mode == stateByChar.Mode &&
                vp::FileRender.Params.View() == stateByChar.Params.View() &&
                vp::FileRender.SavedX == stateByChar.SavedX &&
                vp::FileRender.SavedY == stateByChar.SavedY,
            "blocks left another interpreter state");
}

void One(std::string_view input) {
  std::string_view bytes = vpf::TakeWindow(input);
  vp::FileRender = vp::FileRenderState{};
  const vp::console::Screen before = vp::console::TheScreen;

  for (char c : bytes) {
    std::uint8_t ch = static_cast<std::uint8_t>(c);
    const vp::console::Screen &s = vp::console::TheScreen;
    bool lastCell = vp::FileRender.Mode == vp::FileRenderState::Normal && Drawn(ch) &&
                    s.CursorX == vp::console::Columns && s.CursorY == vp::console::Rows;
    vp::RenderFileChar(ch);
    if (lastCell)
      VPF_CHECK(vp::console::CellAt(vp::console::Columns, vp::console::Rows).Char == ch &&
                    s.CursorY == vp::console::Rows,
                "writing the last cell scrolled the screen");
    vpf::CheckCursorInWindow("a byte", 1);
    CheckState();
  }
  vpf::CheckOutsideWindow(before);
  CheckBlocks(bytes, before);
  vpf::CheckMirror();
}

} // namespace

const vpf::Target vpf::TheTarget = {"filerender", nullptr, nullptr, One};

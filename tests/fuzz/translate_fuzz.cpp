// A pipe code as a caller may type it or a sysop may write it: bytes 0-2
// are the code, then ANSI and carrier-watch flags, CursorTarget, the cursor,
// the time limit and the seconds gone. A table of the codes says what each
// must give; every ANSI translation must also be one sequence that the local
// emulation takes whole, drawing nothing but what the code asks for.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"
#include "tests/support/colours.h"

namespace {

// The two characters as the code's number: leading blanks, a sign, then
// digits only.
bool CodeNumber(std::string_view s, int &n) {
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  int sign = 1;
  if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
  if (i == s.size()) return false;
  n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  n *= sign;
  return true;
}

const char *const Codes30[10] = {"[0;37;40m", "[5m", "[2J", "[K", "[H", "", "[A", "[B", "[C", "[D"};
const char *const Codes40[19] = {"1m", "2m", "3m", "6m", "7m", "8m", "48m", "49m", "1J", "J",
                                 "1K", "2K", "L",  "M",  "6n", "s",  "u",   "=7h", "=7l"};

std::string CursorMove(int c, int r, int x, int y) {
  char buf[32];
  if (x == c && y == r) return "s";
  if (x != c && y != r)
    std::snprintf(buf, sizeof buf, "%d;%df", r, c);
  else if (x == c)
    std::snprintf(buf, sizeof buf, "%d%c", y > r ? y - r : r - y, y > r ? 'A' : 'B');
  else
    std::snprintf(buf, sizeof buf, "%d%c", x > c ? x - c : c - x, x > c ? 'D' : 'C');
  return buf;
}

// Codes whose sequence changes cells: clearing, erasing, lines, the report.
bool Draws(int n) {
  return n == 32 || n == 33 || (n >= 48 && n <= 54);
}

std::uint8_t At(std::string_view input, std::size_t i) {
  return i < input.size() ? static_cast<std::uint8_t>(input[i]) : 0;
}

void One(std::string_view input) {
  if (input.size() < 3) return;
  std::uint8_t flags = At(input, 3);
  bool ansi = flags & 1, watch = !(flags & 2);
  vpf::LocalSession(ansi);
  vp::CarrierWatch = watch;
  vp::Ansi.CursorTargetX = At(input, 4);
  vp::Ansi.CursorTargetY = At(input, 5);
  vp::console::GotoXY(1 + At(input, 6) % 80, 1 + At(input, 7) % 23);
  vp::Session.TimeLimit = At(input, 8);
  std::int32_t gone = At(input, 9) << 8 | At(input, 10);
  vp::Session.StartSeconds = vp::ClockSeconds() - gone;
  vp::Session.DropFileBaud = static_cast<std::uint16_t>(At(input, 11) * 150);
  vp::Session.CurrentBaud = 0;

  std::string_view code = input.substr(0, 3);
  std::string two(code.substr(1));
  int n = 0;
  bool number = CodeNumber(two, n) && !(n == 0 && two != "00");
  std::string want;
  if (number && n >= 0 && n <= 27 && ansi) {
    if (n < 16)
      want = std::string("\x1b[") + (n < 8 ? "0;3" : "1;3") +
             static_cast<char>('0' + vpt::PcToAnsi(n)) + "m";
    else if (n < 20)
      want = "\x1b[m";
    else
      want = std::string("\x1b[4") + static_cast<char>('0' + vpt::PcToAnsi(n - 20)) + "m";
  } else if (number && n >= 30 && n <= 39) {
    if (ansi)
      want = "\x1b" + (n == 35 ? "[" + CursorMove(vp::Ansi.CursorTargetX, vp::Ansi.CursorTargetY,
                                                  vp::console::WhereX(), vp::console::WhereY())
                               : std::string(Codes30[n - 30]));
    else if (n == 32)
      want = "\x0c";
  } else if (number && n >= 40 && n <= 58 && ansi) {
    want = std::string("\x1b[") + Codes40[n - 40];
  } else if (number && (n == 72 || n == 73)) {
    std::int32_t left = vp::Session.TimeLimit * 60 - gone;
    want = " " + std::to_string(n == 72 ? left / 60 : left);
  }

  int halt = 0;
  vp::String got;
  bool returned = vpf::Run([&] { got = vp::TranslateCode(code); }, halt);
  if (number && n == 74 && watch) {
    // A local session has no carrier: once hung up, it has ended.
    VPF_CHECK(!returned && vp::Session.EndReason == vp::ReasonCarrierLost,
              "hang-up of a local session went on");
    return;
  }
  VPF_CHECK(returned, "code %.3s ended the program with %d", code.data(), halt);
  VPF_CHECK(got.View() == want, "code %.3s gave \"%.*s\", expected \"%s\"", code.data(),
            static_cast<int>(got.Size()), got.Data(), want.c_str());
  bool toggled = number && n == 70;
  VPF_CHECK(vp::AnsiOn() == (ansi != toggled), "ANSI flag after code %.3s", code.data());
  VPF_CHECK(vp::Session.LocalSession == !(number && n == 74), "LocalSession after %.3s",
            code.data());
  std::uint16_t baud = number && n == 75 ? vp::Session.DropFileBaud : 0;
  VPF_CHECK(vp::Session.CurrentBaud == baud, "rate %u after %.3s", vp::Session.CurrentBaud,
            code.data());

  if (ansi && !toggled && !want.empty() && want[0] == '\x1b') {
    const vp::console::Screen before = vp::console::TheScreen;
    for (char c : want)
      vp::RenderAnsi(static_cast<std::uint8_t>(c));
    VPF_CHECK(vp::Ansi.Sequence.Empty() && !vp::Ansi.QuoteMode,
              "code %.3s left the local emulation inside a sequence", code.data());
    if (!Draws(n))
      for (int row = 1; row <= vp::console::Rows; ++row)
        for (int col = 1; col <= vp::console::Columns; ++col)
          VPF_CHECK(before.Cells[row - 1][col - 1].Char ==
                        vp::console::TheScreen.Cells[row - 1][col - 1].Char,
                    "code %.3s drew at %d,%d", code.data(), col, row);
  }
}

} // namespace

const vpf::Target vpf::TheTarget = {"translate", nullptr, nullptr, One};

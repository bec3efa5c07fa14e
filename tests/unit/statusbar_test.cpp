// The status bar as it lands in the screen model, and its text helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/clock.h"
#include "platform/screen/console.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "runtime/statusbar.h"

namespace {

// Columns count from 1 and string positions from 0, so substr(69) of a row starts at column 70.
std::string Row(int row) {
  std::string s;
  for (int col = 1; col <= vp::console::Columns; ++col)
    s += static_cast<char>(vp::console::CellAt(col, row).Char);
  return s;
}

// The width is compared first because the subtraction is unsigned and would wrap round to a huge
// count for a longer text, which is returned uncut instead.
std::string Padded(const std::string &s, std::size_t width) {
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// The initializer of a local static runs once per process, and the comma operator sets the fake
// clock before the console starts. The clock is not wound back between tests, so they count from
// its current time.
void InitOnce() {
  static bool once =
      (vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9}), vp::console::Init(), true);
  (void)once;
}

class StatusBar : public ::testing::Test {
protected:
  void SetUp() override {
    InitOnce();
    // The window is opened to the full screen before clearing, otherwise the bar of the previous
    // test would remain in rows 24 and 25.
    vp::console::SetWindow(1, 1, vp::console::Columns, vp::console::Rows);
    vp::console::SetAttr(7);
    vp::console::ClearWindow();
    // The session's window keeps the two bottom rows free.
    vp::console::SetWindow(1, 1, vp::console::Columns, 23);
    vp::console::GotoXY(7, 3);
    vp::Session = vp::SessionInfo{};
    vp::Session.FullName = "JOHN SMITH";
    vp::Session.CityName = "NEW YORK";
    vp::Session.CurrentBaud = 2400;
    vp::Session.LineNumber = 1;
    vp::Session.SecurityLevel = 10;
    vp::Session.UserFlags = vp::FlagAnsi;
    SetMinutesLeft(58);
  }

  static void SetMinutesLeft(int minutes) {
    vp::Session.TimeLimit = 0;
    // With a limit of 0 the time left is the start less the current time, so 58 minutes puts the
    // start 3480 seconds ahead. A negative value puts it in the past, which the unsigned limit
    // could not express.
    vp::Session.StartSeconds = vp::ClockSeconds() + minutes * 60;
  }
};

TEST_F(StatusBar, CallerLineByLine) {
  vp::DrawStatusBar();
  EXPECT_EQ(Row(24), Padded("John Smith of New York at 2400 baud", 69) + "[Line: 1]  ");
  std::string second = Padded("Security: 10  Time: 58 mins", 80);
  // Position 42 is column 43; the marker replaces six blanks, so the row stays 80 wide.
  second.replace(42, 6, "[ANSI]");
  EXPECT_EQ(Row(25), second);
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      ASSERT_EQ(vp::console::CellAt(col, row).Attr, 31) << col << "," << row;
  // Drawing leaves the session's cursor and text alone.
  EXPECT_EQ(vp::console::WhereX(), 7);
  EXPECT_EQ(vp::console::WhereY(), 3);
  EXPECT_EQ(Row(23), std::string(80, ' '));
}

// A null Row24Start or Row25 leaves that row's text unchecked. Row24Start is compared as a prefix,
// Row25 as the whole row padded to 80.
struct Variant {
  const char *Name;
  std::uint16_t Baud;
  int Minutes;
  std::uint16_t Flags;
  std::uint8_t Line;
  const char *Row24Start;
  const char *Row25;
};

const Variant Variants[] = {
    {"local_rate_0", 0, 58, vp::FlagAnsi, 1, "John Smith of New York at 0 baud   ", nullptr},
    {"negative_time", 2400, -3, 0, 1, nullptr, "Security: 10  Time: -3 mins"},
    {"tty_has_no_marker", 2400, 58, 0, 1, nullptr, "Security: 10  Time: 58 mins"},
    {"two_digit_line", 2400, 58, 0, 12, "John Smith of New York at 2400 baud", nullptr},
};

class StatusBarVariants : public StatusBar, public ::testing::WithParamInterface<Variant> {};

TEST_P(StatusBarVariants, Rows) {
  const Variant &v = GetParam();
  vp::Session.CurrentBaud = v.Baud;
  vp::Session.UserFlags = v.Flags;
  vp::Session.LineNumber = v.Line;
  SetMinutesLeft(v.Minutes);
  vp::DrawStatusBar();
  std::string row24 = Row(24);
  if (v.Row24Start) {
    EXPECT_EQ(row24.substr(0, std::string(v.Row24Start).size()), v.Row24Start);
  }
  // The field is 11 characters wide from column 70; a two-digit line number takes the place of the
  // blank after the colon.
  EXPECT_EQ(row24.substr(69), v.Line == 12 ? "[Line:12]  " : "[Line: 1]  ");
  if (v.Row25) {
    EXPECT_EQ(Row(25), Padded(v.Row25, 80));
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, StatusBarVariants, ::testing::ValuesIn(Variants),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(StatusBar, MarkerAppearsWhenAnsiIsSwitchedOn) {
  vp::Session.UserFlags = 0;
  vp::DrawStatusBar();
  EXPECT_EQ(Row(25).substr(42, 6), "      ");
  vp::Session.UserFlags = vp::FlagAnsi;
  vp::DrawStatusBar();
  EXPECT_EQ(Row(25).substr(42, 6), "[ANSI]");
}

TEST_F(StatusBar, LongNamesRunIntoRowTwentyFiveAndAreCovered) {
  vp::Session.FullName = std::string(35, 'A');
  vp::Session.CityName = std::string(25, 'B');
  vp::Session.CurrentBaud = 38400;
  vp::Session.UserFlags = 0;
  vp::DrawStatusBar();
  std::string line1(1, 'A');
  line1 += std::string(34, 'a') + " of B" + std::string(24, 'b') + " at 38400 baud[Line: 1]   ";
  // The caller text is 35 + 4 + 25 + 14 = 78 characters, past the usual 69, so just "[L" of the
  // line field fits in row 24. The rest runs on into row 25, where the second line has to cover
  // it.
  EXPECT_EQ(Row(24), line1.substr(0, 80));
  EXPECT_EQ(Row(25), Padded("Security: 10  Time: 58 mins", 80));
}

TEST(PutStatusText, IgnoresTheWindowAndWrapsIntoTheNextRow) {
  InitOnce();
  vp::console::SetWindow(1, 1, 80, 25);
  vp::console::ClearWindow();
  vp::console::SetWindow(1, 1, 80, 23);
  vp::console::GotoXY(2, 2);
  // Five of the ten characters fit in columns 76 to 80; the others continue at column 1 of row 25,
  // although the window ends at row 23.
  vp::PutStatusText(76, 24, 31, "0123456789");
  EXPECT_EQ(Row(24).substr(75), "01234");
  EXPECT_EQ(Row(25).substr(0, 6), "56789 ");
  EXPECT_EQ(vp::console::CellAt(1, 25).Attr, 31);
  EXPECT_EQ(vp::console::WhereX(), 2);
  EXPECT_EQ(vp::console::WhereY(), 2);
}

// A letter is a capital when the byte before it is not an ASCII letter, and small otherwise. A
// digit also starts a word, hence "3Rd".
TEST(ProperCase, Words) {
  struct {
    const char *In, *Out;
  } cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"O'BRIEN", "O'Brien"},
      {"MARY-ANN", "Mary-Ann"},
      {"3RD STREET", "3Rd Street"},
      {"mcDONALD  jr.", "Mcdonald  Jr."},
      {"", ""},
      {"\x8e"
       "BERG \x99ST",
       "\x8e"
       "Berg \x99St"}, // code page 437 letters stay as they are
      {"A\x84"
       "B",
       "A\x84"
       "B"}, // a byte above 127 starts a new word
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::ProperCase(c.In).View(), c.Out) << c.In;
}

TEST(StatusTexts, PadRightAndNumberText) {
  EXPECT_EQ(vp::PadRight("ab", 5).View(), "ab   ");
  EXPECT_EQ(vp::PadRight("abcdef", 3).View(), "abcdef");
  EXPECT_EQ(vp::NumberText(0).View(), "0");
  EXPECT_EQ(vp::NumberText(-3).View(), "-3");
  EXPECT_EQ(vp::NumberText(7, 3).View(), "  7");
  // The sign counts toward the width.
  EXPECT_EQ(vp::NumberText(-7, 3).View(), " -7");
  EXPECT_EQ(vp::NumberText(1234, 2).View(), "1234");
  // The smallest value has no positive counterpart in 32 bits, so it cannot simply be negated
  // before its digits are written.
  EXPECT_EQ(vp::NumberText(INT32_MIN).View(), "-2147483648");
}

// Waiting for a key, the bar follows the minutes left: it shows the new
// minute within a second of the change, and not before it.
TEST_F(StatusBar, ChangesAtTheMinuteWhileWaitingForAKey) {
  vp::Session.LocalSession = true;
  vp::Session.StartSeconds = vp::ClockSeconds() + 58 * 60 + 30; // 58 minutes and 30 seconds left
  vp::ResetInput();
  std::int64_t start = vp::clock::Millis();
  int seen58 = 0, seen57 = 0;
  for (std::int64_t t = 0; t < 40000; t = vp::clock::Millis() - start) {
    ASSERT_FALSE(vp::KeyWaiting());
    vp::IdleSleep();
    t = vp::clock::Millis() - start;
    std::string shown = Row(25).substr(0, 27);
    // 3510 seconds are left at the start. At 30 seconds exactly 58 minutes remain, and at 31 the
    // count is 3479, which is 57. The second from 31000 to 32000 is left unchecked, as the bar may
    // redraw at any point in it.
    if (t >= 1000 && t < 31000) { // drawn once, the minute not yet over
      EXPECT_EQ(shown, "Security: 10  Time: 58 mins") << t << " ms";
      ++seen58;
    } else if (t >= 32000) {
      EXPECT_EQ(shown, "Security: 10  Time: 57 mins") << t << " ms";
      ++seen57;
    }
  }
  // These counts make the test fail if the loop never looked at the bar in one of the two periods.
  EXPECT_GT(seen58, 0);
  EXPECT_GT(seen57, 0);
}

} // namespace

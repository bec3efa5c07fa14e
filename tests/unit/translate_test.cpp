// Pipe codes: every code of the tables in both emulations, the odd
// spellings, the actions, and the cursor move of code 35.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/clock.h"
#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace {

using namespace vp;

std::string Str(const String &s) {
  return std::string(s.View());
}

// Every test starts from a fresh session marked local and a reset output. The fake clock and the
// cursor target are not set here, so a test that depends on either sets it itself.
class TranslateTest : public ::testing::Test {
protected:
  void SetUp() override {
    console::Init();
    console::SetWindow(1, 1, 80, 23);
    Session = SessionInfo{};
    // Must follow the assignment above, which replaces the whole session and would wipe the flag.
    Session.LocalSession = true;
    ResetOutput();
  }
  // Replaces all the user flags, so a bit set earlier is lost. Inside the tests this name hides
  // the global cursor state, which is why they spell that one vp::Ansi.
  void Ansi(bool on) { Session.UserFlags = on ? FlagAnsi | FlagPagePause : FlagPagePause; }
};

struct CodeCase {
  const char *Code;
  const char *Ansi; // after ESC; "" for an empty result
  const char *Tty;
};

// Each row written out as the caller's terminal must get it.
const CodeCase Codes[] = {
    {"|00", "[0;30m", ""},
    {"|01", "[0;34m", ""},
    {"|02", "[0;32m", ""},
    {"|03", "[0;36m", ""},
    {"|04", "[0;31m", ""},
    {"|05", "[0;35m", ""},
    {"|06", "[0;33m", ""},
    {"|07", "[0;37m", ""},
    {"|08", "[1;30m", ""},
    {"|09", "[1;34m", ""},
    {"|10", "[1;32m", ""},
    {"|11", "[1;36m", ""},
    {"|12", "[1;31m", ""},
    {"|13", "[1;35m", ""},
    {"|14", "[1;33m", ""},
    {"|15", "[1;37m", ""},
    {"|16", "[m", ""},
    {"|17", "[m", ""},
    {"|18", "[m", ""},
    {"|19", "[m", ""},
    {"|20", "[40m", ""},
    {"|21", "[44m", ""},
    {"|22", "[42m", ""},
    {"|23", "[46m", ""},
    {"|24", "[41m", ""},
    {"|25", "[45m", ""},
    {"|26", "[43m", ""},
    {"|27", "[47m", ""},
    {"|30", "[0;37;40m", ""},
    {"|31", "[5m", ""},
    {"|32", "[2J", "\x0C"},
    {"|33", "[K", ""},
    {"|34", "[H", ""},
    {"|36", "[A", ""},
    {"|37", "[B", ""},
    {"|38", "[C", ""},
    {"|39", "[D", ""},
    {"|40", "[1m", ""},
    {"|41", "[2m", ""},
    {"|42", "[3m", ""},
    {"|43", "[6m", ""},
    {"|44", "[7m", ""},
    {"|45", "[8m", ""},
    {"|46", "[48m", ""},
    {"|47", "[49m", ""},
    {"|48", "[1J", ""},
    {"|49", "[J", ""},
    {"|50", "[1K", ""},
    {"|51", "[2K", ""},
    {"|52", "[L", ""},
    {"|53", "[M", ""},
    {"|54", "[6n", ""},
    {"|55", "[s", ""},
    {"|56", "[u", ""},
    {"|57", "[=7h", ""},
    {"|58", "[=7l", ""},
    // The first character is never looked at.
    {"x14", "[1;33m", ""},
    {"@07", "[0;37m", ""},
    // Leading blanks and signs.
    {"| 7", "[0;37m", ""},
    {"|+7", "[0;37m", ""},
    {"| 0", "", ""},
    {"|+0", "", ""},
    {"|-0", "", ""},
    {"|-1", "", ""},
    // No number, or a number outside the tables.
    {"|7 ", "", ""},
    {"|  ", "", ""},
    {"|ab", "", ""},
    {"|.5", "", ""},
    {"|1a", "", ""},
    {"|28", "", ""},
    {"|29", "", ""},
    {"|59", "", ""},
    {"|69", "", ""},
    {"|71", "", ""},
    {"|76", "", ""},
    {"|99", "", ""},
    {"|", "", ""},
    {"|1", "", ""},
};

TEST_F(TranslateTest, EveryCodeInBothEmulations) {
  // Codes 35, 70, 72, 73 and 75 have no row: their outcome depends on session or cursor state or
  // changes it, so they get tests of their own below.
  for (const CodeCase &c : Codes) {
    SCOPED_TRACE(c.Code);
    Ansi(true);
    // ESC goes only before a non-empty text. A row such as |28 must give nothing at all, not a
    // lone ESC.
    std::string want = *c.Ansi ? std::string("\x1B") + c.Ansi : std::string();
    EXPECT_EQ(Str(TranslateCode(c.Code)), want);
    Ansi(false);
    EXPECT_EQ(Str(TranslateCode(c.Code)), c.Tty);
  }
}

TEST_F(TranslateTest, Code70TogglesOnlyTheAnsiBit) {
  // The other bits are set beforehand so that a toggle overwriting the whole word would show. ANSI
  // starts off, so the first call turns it on and the second restores this value.
  Session.UserFlags = FlagPagePause | 1;
  EXPECT_EQ(Str(TranslateCode("|70")), "");
  EXPECT_EQ(Session.UserFlags, FlagPagePause | FlagAnsi | 1);
  EXPECT_EQ(Str(TranslateCode("|70")), "");
  EXPECT_EQ(Session.UserFlags, FlagPagePause | 1);
}

TEST_F(TranslateTest, Codes72And73ShowTheTimeLeft) {
  struct Case {
    std::uint16_t Limit;
    unsigned ElapsedMs;
    const char *Minutes, *Seconds;
  };
  // Limits are minutes, and the expected texts carry a leading blank, before a minus too. With 999
  // minutes and 30 s gone, 59940 - 30 = 59910 s, and 59910 / 60 gives 998. With 1 minute and 121 s
  // gone, -61 s gives -1 minute, where rounding down would give -2.
  const Case cases[] = {
      {999, 0, " 999", " 59940"}, {999, 30000, " 998", " 59910"},
      {1, 1000, " 0", " 59"},     {1, 121000, " -1", " -61"}, // truncated toward zero, not down
      {0, 5000, " 0", " -5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Seconds);
    // Just before midnight, so that the call runs into the next day.
    clock::UseFakeClock({1996, 2, 29, 4, 23, 59, 30});
    Session.TimeLimit = c.Limit;
    // Taken after the fake clock is set and before it advances, so the time used is exactly the
    // row's. The 121 s row ends at 00:01:31.
    Session.StartSeconds = ClockSeconds();
    clock::Advance(c.ElapsedMs);
    for (bool ansi : {true, false}) {
      Ansi(ansi);
      EXPECT_EQ(Str(TranslateCode("|72")), c.Minutes);
      EXPECT_EQ(Str(TranslateCode("|73")), c.Seconds);
    }
  }
}

TEST_F(TranslateTest, Code75GoesBackToTheDropFileRate) {
  Ansi(false);
  Session.ComPort = 1;
  Session.DropFileBaud = 2400;
  // Differs from the drop file's rate so that the change is visible.
  Session.CurrentBaud = 9600;
  EXPECT_EQ(Str(TranslateCode("|75")), "");
  EXPECT_EQ(Session.CurrentBaud, 2400);
}

TEST_F(TranslateTest, CursorMoveText) {
  struct Case {
    int X, Y;            // local cursor
    std::uint8_t TX, TY; // CursorTarget
    const char *Want;
  };
  // On the target the text is "s"; in the same row or column it is a relative move, as from row 9
  // to 5, "4A"; otherwise it is absolute with the row first, so column 10, row 5 is "5;10f".
  const Case cases[] = {
      {10, 5, 10, 5, "s"},  {3, 4, 10, 5, "5;10f"}, {10, 9, 10, 5, "4A"}, {10, 2, 10, 5, "3B"},
      {12, 5, 10, 5, "2D"}, {1, 5, 10, 5, "9C"},    {1, 1, 0, 0, "0;0f"}, // no target yet
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Want);
    console::GotoXY(c.X, c.Y);
    vp::Ansi.CursorTargetX = c.TX;
    vp::Ansi.CursorTargetY = c.TY;
    EXPECT_EQ(Str(CursorMoveText()), c.Want);
  }
  // Code 35 wraps it; on the target it is the harmless save-cursor.
  Ansi(true);
  console::GotoXY(10, 5);
  vp::Ansi.CursorTargetX = 10;
  vp::Ansi.CursorTargetY = 5;
  EXPECT_EQ(Str(TranslateCode("|35")), "\x1B[s");
  // Row and column both differ now, and the target set above still holds.
  console::GotoXY(4, 7);
  EXPECT_EQ(Str(TranslateCode("|35")), "\x1B[5;10f");
  Ansi(false);
  // Empty without ANSI, whatever the cursor's distance from the target.
  EXPECT_EQ(Str(TranslateCode("|35")), "");
}

} // namespace

// VERIPORT.CFG read into the door's settings.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "door/config.h"
#include "door/state.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/support/config_fixture.h"
#include "tests/support/pty.h"
#include "tests/support/screen_model.h"

namespace {

using vp::TheConfig;

class ConfigTest : public vpt::ConfigFixture {};

// Every case carries a CBVLEVEL line unless it is about CBVLEVEL itself.
struct Case {
  const char *Name;
  std::string Text;
  // Runs after the text is loaded and reads the global settings. An ASSERT in it leaves only the
  // lambda, so the cases after it still run.
  std::function<void()> Check;
};

TEST_F(ConfigTest, LinesSetTheirFields) {
  const std::string hundred(100, 'x');
  // At 65 characters the prompt is cut within its blanks: 55 letters and 5 blanks remain, which
  // shows that blanks at the end are not trimmed.
  const std::string prompt = std::string(55, 'p') + std::string(10, ' ');
  const Case cases[] = {
      {"key in any case, value keeps its case", "CBVLEVEL=B\r\ndialstring=atdp\r\n",
       [] { EXPECT_EQ(TheConfig.DialString.View(), "atdp"); }},
      {"value starts after the first '='", "CBVLEVEL=B\r\nINITSTRING=ATZ=1\r\n",
       [] { EXPECT_EQ(TheConfig.InitString.View(), "ATZ=1"); }},
      {"a key alone is its own value", "CBVLEVEL=B\r\nDIALSTRING\r\n",
       [] { EXPECT_EQ(TheConfig.DialString.View(), "DIALSTRING"); }},
      {"file name cut to 79", "CBVLEVEL=B\r\nBADFILE=" + hundred + "\r\n",
       [&] { EXPECT_EQ(TheConfig.BadNumberFile.View(), hundred.substr(0, 79)); }},
      {"prompt cut to 60 with its blanks", "CBVLEVEL=B\r\nPWDPROMPT=" + prompt + "\r\n",
       [&] { EXPECT_EQ(TheConfig.PasswordPrompt.View(), prompt.substr(0, 60)); }},
      {"flag key acts whatever follows it",
       "CBVLEVEL=B\r\nLOCALONLY=N\r\nnotollcalls\r\nHANGUPALL=NO\r\n",
       [] {
         // LOCALONLY=N still forbids long distance, and HANGUPALL=NO still turns hanging up on:
         // the key's presence decides and the value is not looked at.
         EXPECT_FALSE(TheConfig.AllowLongDistance);
         EXPECT_FALSE(TheConfig.AllowTollCalls);
         EXPECT_TRUE(TheConfig.HangUpAll);
       }},
      {"defaults", "CBVLEVEL=B\r\n",
       [] {
         // These are the values a sysop gets by leaving a line out, so changing one changes how
         // existing installations behave.
         EXPECT_TRUE(TheConfig.AllowLongDistance);
         EXPECT_TRUE(TheConfig.AllowTollCalls);
         EXPECT_FALSE(TheConfig.HangUpAll);
         EXPECT_EQ(TheConfig.SysopName.View(), "@");
         EXPECT_EQ(TheConfig.InitString.View(), "ATZ");
         EXPECT_EQ(TheConfig.DialString.View(), "ATDT");
         EXPECT_EQ(TheConfig.Code10Level, '@');
         EXPECT_EQ(TheConfig.Code25Level, '@');
         EXPECT_EQ(TheConfig.LevelPasswordCount, 0);
         EXPECT_EQ(TheConfig.ContinuePrompt.View(), "|14* |12Continue with Callback (Y/n) ?");
         EXPECT_EQ(TheConfig.PauseText.View(), "|03Press Any key to Continue.");
       }},
      {"letter upper-cased", "cbvlevel=c\r\n10level=d\r\n25Level=e\r\n",
       [] {
         // The level is found by position and not by parsing the value. "CBVLEVEL=" is 9
         // characters long, so the letter is the 10th; in "CBVLEVEL= C" that is the blank and in
         // "CBVLEVEL = C" it is the '='.
         EXPECT_EQ(TheConfig.CallbackLevel, 'C');
         EXPECT_EQ(TheConfig.Code10Level, 'D');
         EXPECT_EQ(TheConfig.Code25Level, 'E');
       }},
      {"letter is the 10th character, whatever it is", "CBVLEVEL= C\r\n",
       [] { EXPECT_EQ(TheConfig.CallbackLevel, ' '); }},
      {"blanks around '=' move the letter", "CBVLEVEL = C\r\n",
       [] { EXPECT_EQ(TheConfig.CallbackLevel, '='); }},
      {"a later line overwrites",
       "CBVLEVEL=B\r\nDIALSTRING=ATD1\r\nDIALSTRING=ATD2\r\nCBVLEVEL=F\r\n",
       [] {
         EXPECT_EQ(TheConfig.DialString.View(), "ATD2");
         EXPECT_EQ(TheConfig.CallbackLevel, 'F');
       }},
      {"leading blanks match no key", "CBVLEVEL=B\r\n  DIALSTRING=ATDP\r\n PAUSEPROMPT=x\r\n",
       [] {
         // A key has to start in the first column, so both indented lines are passed over and the
         // defaults stay.
         EXPECT_EQ(TheConfig.DialString.View(), "ATDT");
         EXPECT_EQ(TheConfig.PauseText.View(), "|03Press Any key to Continue.");
       }},
      {"unknown keys and blank lines are ignored", "\r\nCOLOR=RED\r\nCBVLEVEL=B\r\n\r\n",
       [] { EXPECT_EQ(TheConfig.CallbackLevel, 'B'); }},
      {"LEVEL lines in order, upper-cased, cut to 20",
       "CBVLEVEL=B\r\nLEVEL=c,Secret\r\nLevel=D:a password much longer than twenty\r\n",
       [] {
         // Entries are numbered from 1 in file order. In "LEVEL=c,Secret" the 7th character is the
         // letter, the 8th a separator, which may be a comma or a colon, and the password starts
         // at the 9th.
         ASSERT_EQ(TheConfig.LevelPasswordCount, 2);
         EXPECT_EQ(TheConfig.LevelPasswords[1].Letter, 'C');
         EXPECT_EQ(TheConfig.LevelPasswords[1].Password.View(), "SECRET");
         EXPECT_EQ(TheConfig.LevelPasswords[2].Letter, 'D');
         // The password is cut after 20 characters, in the middle of "longer", and is upper-cased
         // like the letter.
         EXPECT_EQ(TheConfig.LevelPasswords[2].Password.View(), "A PASSWORD MUCH LONG");
       }},
      {"LEVEL line of 7 characters has an empty password", "CBVLEVEL=B\r\nLEVEL=D\r\n",
       [] {
         // "LEVEL=D" is just long enough to hold its letter, so it still takes an entry in the
         // table.
         ASSERT_EQ(TheConfig.LevelPasswordCount, 1);
         EXPECT_EQ(TheConfig.LevelPasswords[1].Letter, 'D');
         EXPECT_TRUE(TheConfig.LevelPasswords[1].Password.Empty());
       }},
      {"lines too short for their letter change nothing",
       "CBVLEVEL=B\r\nCBVLEVEL=\r\n10LEVEL=\r\n25LEVEL\r\nLEVEL=\r\nLEVEL\r\nLEVEL=E,ok\r\n",
       [] {
         // "CBVLEVEL=" has no 10th character, so the B set by the line before it stays.
         EXPECT_EQ(TheConfig.CallbackLevel, 'B');
         EXPECT_EQ(TheConfig.Code10Level, '@');
         EXPECT_EQ(TheConfig.Code25Level, '@');
         // "LEVEL=" and "LEVEL" must not use up entries, so the one complete line lands in entry
         // 1.
         ASSERT_EQ(TheConfig.LevelPasswordCount, 1);
         EXPECT_EQ(TheConfig.LevelPasswords[1].Letter, 'E');
         EXPECT_EQ(TheConfig.LevelPasswords[1].Password.View(), "OK");
       }},
      {"pause prompt from the file", "CBVLEVEL=B\r\nPAUSEPROMPT=|10Hit a key",
       [] { EXPECT_EQ(vp::Output.PauseText.View(), "|10Hit a key"); }},
      {"no PAUSEPROMPT: the default replaces the runtime's text", "CBVLEVEL=B\r\n",
       [] { EXPECT_EQ(vp::Output.PauseText.View(), "|03Press Any key to Continue."); }},
      {"line ends of a Linux editor", "CBVLEVEL=B\nDIALSTRING=ATDP\n",
       [] { EXPECT_EQ(TheConfig.DialString.View(), "ATDP"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    // The framework calls SetUp once per test, not once per case. The defaults case comes right
    // after one that changes three flags and must not see them.
    SetUp();
    Load(c.Text);
    c.Check();
  }
}

TEST_F(ConfigTest, LevelLinesPastTheTableAreIgnored) {
  std::string text = "CBVLEVEL=B\r\n";
  // Two lines more than the table holds. Each password carries its line number, so an entry shows
  // which line filled it.
  for (int i = 1; i <= 257; ++i)
    text += "LEVEL=" + std::string(1, char('A' + i % 26)) + ",PW" + std::to_string(i) + "\r\n";
  Load(text);
  // A count that wrapped at 256 would end at 1 here instead of stopping at 255.
  ASSERT_EQ(TheConfig.LevelPasswordCount, 255);
  EXPECT_EQ(TheConfig.LevelPasswords[1].Password.View(), "PW1");
  EXPECT_EQ(TheConfig.LevelPasswords[255].Password.View(), "PW255");
  // 255 % 26 is 21, so the last entry's letter is V.
  EXPECT_EQ(TheConfig.LevelPasswords[255].Letter, 'A' + 255 % 26);
  // Entry 0 is outside the table's 1 to 255 and must stay untouched.
  EXPECT_EQ(TheConfig.LevelPasswords[0].Letter, 0);
  EXPECT_TRUE(TheConfig.LevelPasswords[0].Password.Empty());
}

// "> Tue Mar 05 1996 @ 14:03:09  " + text, then CR LF.
bool IsLogLine(const std::string &line, const std::string &text) {
  // The names stand end to end, so a match counts only at a multiple of 3: "unM" is found at 1 and
  // refused. npos is itself a multiple of 3, which is why the lookups below also test for it.
  static const std::string days = "SunMonTueWedThuFriSat",
                           months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // Indexes the line without a bounds check, so it may be called only after the length has been
  // compared.
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
      if (line[i] < '0' || line[i] > '9') return false;
    return true;
  };
  // Used only for its length of 30, the column where the text starts.
  const std::string stamp = "> Ddd Mmm 00 0000 @ 00:00:00  ";
  // The 2 is for CR LF. This test has to come first, as the fixed positions below rely on the
  // length being right.
  if (line.size() != stamp.size() + text.size() + 2) return false;
  return line.compare(0, 2, "> ") == 0 && days.find(line.substr(2, 3)) % 3 == 0 &&
         days.find(line.substr(2, 3)) != std::string::npos && line[5] == ' ' &&
         months.find(line.substr(6, 3)) % 3 == 0 &&
         months.find(line.substr(6, 3)) != std::string::npos && line[9] == ' ' && digits(10, 2) &&
         line[12] == ' ' && digits(13, 4) && line.compare(17, 3, " @ ") == 0 && digits(20, 2) &&
         line[22] == ':' && digits(23, 2) && line[25] == ':' && digits(26, 2) &&
         line.compare(28, 2, "  ") == 0 && line.compare(30, text.size(), text) == 0 &&
         line.compare(line.size() - 2, 2, "\r\n") == 0;
}

TEST_F(ConfigTest, StartupLineIsLoggedFirst) {
  Load("CBVLEVEL=B\r\n");
  std::string log = vpt::ReadFile(Dir + "/VERIPORT.LOG");
  // The whole file is compared as one line of exact length, so a load that succeeds must log
  // nothing besides the startup line.
  EXPECT_TRUE(IsLogLine(log, "Veriport v1.02.xT; Startup.")) << log;
}

// The local screen, row by row, as "text [colour of column 1, colour of
// column 3]" lines on stderr at the program's end, so that a death test can
// see the notices. 0xFE is shown as '#'.
void DumpScreen() {
  for (int row = 1; row <= vp::console::Rows; ++row) {
    std::string text = vpt::TrimmedRow(row);
    // The byte 0xFE is swapped for a plain '#' so that the patterns of the death tests can stay in
    // ASCII.
    std::replace(text.begin(), text.end(), '\xFE', '#');
    if (text.empty()) continue;
    // The low four bits of an attribute are the foreground colour; background and blink are left
    // out of what the patterns match.
    std::fprintf(stderr, "%s [%d %d]\n", text.c_str(), vp::console::CellAt(1, row).Attr & 15,
                 vp::console::CellAt(3, row).Attr & 15);
  }
}

void LoadAndDump(const std::string &name) {
  // The hook has to be in place before the load, because in these tests LoadConfig ends the
  // program and does not return.
  vp::program::AddExitHook(DumpScreen);
  vp::LoadConfig(name);
}

using ConfigDeathTest = ConfigTest;

TEST_F(ConfigDeathTest, MissingFileEndsWithNineAndLogsOnlyTheStartup) {
  std::string name = Dir + "/NOPE.CFG";
  // The last argument is a pattern matched against the child's stderr, hence the escaped dots. In
  // "[4 14]" the first number is the colour of the mark in column 1, the second that of the text
  // from column 3.
  EXPECT_EXIT(LoadAndDump(name), ::testing::ExitedWithCode(9),
              "# Config file \"" + Dir + "/NOPE\\.CFG\" Not Found\\. \\[4 14\\]");
  // The child process wrote this log, but it is a file on disk, so the parent can read it after
  // the child has ended.
  std::string log = vpt::ReadFile(Dir + "/VERIPORT.LOG");
  EXPECT_NE(log.find("Veriport v1.02.xT; Startup.\r\n"), std::string::npos) << log;
  // The first CR LF must also be the last two bytes, so the missing file is reported on the screen
  // and not in the log.
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log; // one line only
}

TEST_F(ConfigDeathTest, NoCallbackLevelEndsWithOne) {
  const std::string notices =
      "# CBVLEVEL NOT Defined! Add the Line \"CBVLevel=\\?\" To your VERIPORT\\.CFG File! \\[4 "
      "14\\]\n"
      "# Where \\? is the Level \\(B Through Z, as Level A is RG's New User Settings\\. \\[4 14\\]";
  // Four ways to end up without a level: an empty file, no such key, an indented key that matches
  // nothing, and '@', which counts as not defined.
  const char *texts[] = {"", "DIALSTRING=ATDP\r\n", "  CBVLEVEL=B\r\n", "CBVLEVEL=@\r\n"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    // The file is written here but loaded only inside EXPECT_EXIT, since loading it in the parent
    // would end the test program.
    vpt::WriteFile(Dir + "/VERIPORT.CFG", text);
    EXPECT_EXIT(LoadAndDump(Dir + "/VERIPORT.CFG"), ::testing::ExitedWithCode(1), notices);
  }
}

} // namespace

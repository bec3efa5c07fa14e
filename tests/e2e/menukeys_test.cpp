// The sysop's keys at the door's menus and prompts, typed into the real
// door on a terminal: extended and Alt keys, stop keys, a long paste.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;

const std::string HelpPrompt = "Help Menu (1-3,Q=Quit) :";

class MenuKeys : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("menukeys");
    vpt::FixtureUser john;
    john.UserName = "JOHN SMITH";
    john.RealName = "john smith";
    john.Phone = "555-0199";
    Bbs.Users = {john};
    Bbs.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\nCODEPROMPT=|11Enter code: \r\n";
  }
  void TearDown() override { vpt::Stop(P); }

  // Starts the door and waits at the banner's pause.
  void Run() {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    P = vpt::Start(o);
    ASSERT_NE(P, nullptr);
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  }
  // The first of `prompts` the door comes to rest at ("" after 3 s).
  std::string NextPrompt(const std::vector<std::string> &prompts) {
    auto deadline = std::chrono::steady_clock::now() + 3000ms;
    while (std::chrono::steady_clock::now() < deadline) {
      vpt::Pump(P, 20ms);
      for (const std::string &p : prompts)
        if (AtPrompt(P, p)) {
          vpt::Pump(P, 60ms);
          return p;
        }
    }
    return "";
  }
  std::string Screen() { return vpt::ScreenText(P); }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::PtyProgram *P = nullptr;
};

// Down is 0 then 80 ("P"), Del 0 then 83 ("S"): the pause and the menu
// take both halves, so the output after them neither pauses nor stops.
TEST_F(MenuKeys, ExtendedKeysAtThePauseAndTheMenuAreOneKey) {
  for (const char *key : {"\x1b[B", "\x1b[3~"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(key)));
    Run();
    Press(P, key);
    ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
    Press(P, key);
    ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
    Press(P, "q");
    EXPECT_EQ(vpt::WaitExit(P), 0);
    vpt::Stop(P);
    P = nullptr;
  }
}

// The help menu's key starts a new page: the main menu after it comes
// whole, without a page pause part way down.
TEST_F(MenuKeys, MainMenuAfterTheHelpMenuIsANewPage) {
  Run();
  Press(P, " ");
  ASSERT_EQ(NextPrompt({MenuPrompt, PausePrompt}), MenuPrompt) << Screen();
  for (int round = 0; round < 3; ++round) {
    Press(P, "h");
    ASSERT_EQ(NextPrompt({HelpPrompt, PausePrompt}), HelpPrompt) << Screen();
    Press(P, "q");
    ASSERT_EQ(NextPrompt({MenuPrompt, PausePrompt}), MenuPrompt) << round << "\n" << Screen();
  }
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
}

// Ctrl-C typed with a menu key stops the menu shown after it; the next
// menu key ends the stop, so the menu after that is whole again.
TEST_F(MenuKeys, StopAtTheMenuEndsAtTheNextMenuKey) {
  Run();
  Press(P, " ");
  ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
  vpt::Type(P, "5\x03");
  EXPECT_EQ(NextPrompt({MenuPrompt}), "") << "the stop hides the menu\n" << Screen();
  vpt::Type(P, "x");
  ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
  EXPECT_NE(Screen().find("Use the Call Back Verifier."), std::string::npos) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
}

// Alt-H is 0 then 35, no key of the menu: it does not open the help menu,
// and the Q after it quits.
TEST_F(MenuKeys, AltLetterIsNoMenuKey) {
  Run();
  Press(P, " ");
  ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
  Press(P, "\x1bh");
  ASSERT_EQ(NextPrompt({MenuPrompt, HelpPrompt}), MenuPrompt) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  EXPECT_EQ(Screen().find(HelpPrompt), std::string::npos) << Screen();
}

// A paste longer than the key queue reaches the line whole, Enter included.
TEST_F(MenuKeys, LongPasteAtALinePromptIsEnteredWhole) {
  Run();
  vpt::WriteFile(Dir + "/10CODES.DAT", vpt::CodeImage("XY12", false));
  Press(P, " ");
  ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
  Press(P, "3");
  ASSERT_EQ(NextPrompt({"Enter code: "}), "Enter code: ") << Screen();
  std::string paste;
  for (int i = 0; i < 200; ++i)
    paste += static_cast<char>('a' + i % 26);
  vpt::Type(P, paste + "\r");
  ASSERT_EQ(NextPrompt({PausePrompt}), PausePrompt) << Screen();
  Press(P, " ");
  ASSERT_EQ(NextPrompt({MenuPrompt}), MenuPrompt) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  std::vector<std::string> log = LogLines(vpt::ReadFile(Dir + "/VERIPORT.LOG"));
  ASSERT_GE(log.size(), 3u);
  EXPECT_TRUE(IsLogLine(log[2], "JOHN SMITH; Entered 1-900 Code : " + paste)) << log[2];
}

} // namespace

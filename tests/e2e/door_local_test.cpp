// The door run locally in a terminal: start-up notices, the end before the
// session for a missing file, the banner, the menu and the normal end.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
namespace fs = std::filesystem;

class DoorLocal : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("door");
    vpt::FixtureUser john;
    john.UserName = "JOHNNY";
    john.RealName = "john smith";
    john.Phone = "555-0199";
    Bbs.Users = {john};
  }
  void TearDown() override { vpt::Stop(P); }

  void Write() { vpt::WriteBbs(Dir, Bbs); }
  vpt::PtyProgram *Run(const std::vector<std::string> &args = {}) {
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = args;
    o.Cwd = Dir;
    P = vpt::Start(o);
    return P;
  }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  // Rows joined by '\n', trailing blanks cut.
  std::string Screen() {
    std::string out;
    for (int row = 1; row <= 25; ++row)
      out += Trimmed(vpt::Row(P, row)) + "\n";
    return out;
  }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::PtyProgram *P = nullptr;
};

TEST_F(DoorLocal, NoParametersRunsNodeOneUpToTheMenuAndQuits) {
  Bbs.Drop.Graphics = 0;      // TTY keeps the notices: its clear screen is a glyph
  Bbs.Drop.First = "John   "; // trailing blanks are cut before the look-up
  Write();
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();

  // The session's window starts at the top left, so the connection line
  // takes the first notice's row.
  EXPECT_EQ(Trimmed(vpt::Row(P, 1)), Notice + "Local Connection at COM1:0,N81");
  EXPECT_EQ(Trimmed(vpt::Row(P, 2)), Notice + "No node number specified, Defaulting to Node 1.");
  EXPECT_EQ(vpt::Cell(P, 1, 2).Fg, 4);  // red mark
  EXPECT_EQ(vpt::Cell(P, 3, 2).Fg, 14); // yellow text

  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  EXPECT_NE(Screen().find(Notice + "Veriport v1.02.xT; Normal exit."), std::string::npos)
      << Screen();
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199", "Veriport v1.02.xT; Normal exit."});
}

TEST_F(DoorLocal, AnsiBannerIsCentredAndColoured) {
  Write();
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();

  // The banner: two rules of 78 around two centred lines, all else cleared.
  std::string screen = Screen();
  std::string rule;
  for (int i = 0; i < 78; ++i)
    rule += Rule;
  int ruleRow = 0;
  for (int row = 1; row <= 23; ++row)
    if (Trimmed(vpt::Row(P, row)) == rule) {
      ruleRow = row;
      break;
    }
  ASSERT_GT(ruleRow, 0) << screen;
  EXPECT_EQ(vpt::Cell(P, 1, ruleRow).Fg, 9);
  EXPECT_EQ(Trimmed(vpt::Row(P, ruleRow + 3)), rule);
  const std::string title =
      "Veriport Verification System v1.02.xT"; // 37 visible: 40 - 18 = 22 blanks
  EXPECT_EQ(Trimmed(vpt::Row(P, ruleRow + 1)), std::string(22, ' ') + title);
  EXPECT_EQ(vpt::Cell(P, 23, ruleRow + 1).Fg, 11);
  std::string notice = Trimmed(vpt::Row(P, ruleRow + 2));
  std::size_t lead = notice.find_first_not_of(' ');
  ASSERT_NE(lead, std::string::npos);
  EXPECT_EQ(static_cast<int>(lead), 40 - static_cast<int>(notice.size() - lead) / 2) << notice;
  EXPECT_EQ(vpt::Cell(P, static_cast<int>(lead) + 1, ruleRow + 2).Fg, 11);
  EXPECT_EQ(screen.find("No node number"), std::string::npos) << "ANSI clears the screen first";

  // The built-in menu with every line the configuration selects (here
  // none of the optional ones).
  Press(P, "x");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  screen = Screen();
  EXPECT_NE(screen.find(" (1) Use the Call Back Verifier."), std::string::npos) << screen;
  EXPECT_NE(screen.find(" (Q) Quit Veriport and Return to BBS."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Thanks!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(2)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(3)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(4)"), std::string::npos) << screen;

  // Keys 3 and 4 do nothing without their levels; the menu comes again.
  Press(P, "3");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  EXPECT_EQ(Screen().find("Code Handy"), std::string::npos) << Screen();
  Press(P, "Q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  // The exit clears the ANSI screen and leaves the notice alone on it.
  EXPECT_EQ(Trimmed(vpt::Row(P, 1)), Notice + "Veriport v1.02.xT; Normal exit.") << Screen();
}

TEST_F(DoorLocal, MenuLinesFollowTheConfiguration) {
  struct Case {
    std::string Config;
    bool Two, Three, Four;
  };
  const Case cases[] = {
      {"CBVLEVEL=B\r\nLEVEL=C,PW\r\n", true, false, false},
      {"CBVLEVEL=B\r\n10LEVEL=C\r\n", false, true, false},
      {"CBVLEVEL=B\r\n25LEVEL=D\r\nLEVEL=C,PW\r\n10LEVEL=C\r\n", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Config);
    Bbs.Config = c.Config;
    Write();
    ASSERT_NE(Run(), nullptr);
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    Press(P, " ");
    ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
    std::string screen = Screen();
    EXPECT_EQ(screen.find(" (2) Enter Auto-Validation Password.") != std::string::npos, c.Two)
        << screen;
    EXPECT_EQ(screen.find(" (3) Enter A $10.00 1-900 Code") != std::string::npos, c.Three)
        << screen;
    EXPECT_EQ(screen.find(" (4) Enter A $25.00 1-900 Code") != std::string::npos, c.Four) << screen;
    Press(P, "q");
    EXPECT_EQ(vpt::WaitExit(P), 0);
    vpt::Stop(P);
    P = nullptr;
  }
}

TEST_F(DoorLocal, WelcomeDisplayFileReplacesTheBuiltInMenu) {
  Bbs.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\n";
  Write();
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", "Sysop's own welcome\r\n");
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  std::string screen = Screen();
  EXPECT_NE(screen.find("Sysop's own welcome"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(1)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(3)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Thanks!"), std::string::npos) << screen;
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
}

TEST_F(DoorLocal, NodeParameterSelectsTheNodeFile) {
  // NODE3.DAT names a directory whose drop file is for another caller.
  vpt::FixtureUser mary;
  mary.UserName = "MARY JONES";
  mary.Phone = "555-0303";
  Bbs.Users.push_back(mary);
  Write();
  std::filesystem::create_directories(Dir + "/NODE3");
  std::vector<std::uint8_t> node = vpt::NodeImage(Dir + "/NODE3/");
  vpt::WriteFile(Dir + "/DATA/NODE3.DAT", std::string(node.begin(), node.end()));
  vpt::FixtureDrop drop;
  drop.First = "Mary";
  drop.Last = "Jones";
  vpt::WriteFile(Dir + "/NODE3/DORINFO1.DEF", vpt::DropFileText(drop));

  ASSERT_NE(Run({"n3"}), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0303", "Veriport v1.02.xT; Normal exit."});
}

TEST_F(DoorLocal, DirectModeCallbackRunsAloneAndEnds) {
  Bbs.Drop.Graphics = 0; // TTY: the screen is not cleared at the end
  Write();
  vpt::WriteFile(Dir + "/CBVHELP.ASC", "How the call-back works\r\n");
  vpt::WriteFile(Dir + "/VPPWDVAL.ASC", "Password help\r\n");
  ASSERT_NE(Run({"t", "P", "c"}), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  // The verifier's number menu; quitting it ends the door.
  ASSERT_TRUE(WaitPrompt(P, "Choice : ", true)) << Screen();
  Press(P, "Q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199", "Veriport v1.02.xT; Normal exit."});
  EXPECT_NE(Screen().find("How the call-back works"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("Password help"), std::string::npos) << Screen();
}

TEST_F(DoorLocal, MissingConfigurationEndsWithNine) {
  Write();
  std::filesystem::remove(Dir + "/VERIPORT.CFG");
  ASSERT_NE(Run({"N1"}), nullptr);
  EXPECT_EQ(vpt::WaitExit(P), 9);
  std::string screen = Screen();
  EXPECT_NE(screen.find(Notice + "Running on Node 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find(Notice + "Config file \"VERIPORT.CFG\" Not Found."), std::string::npos)
      << screen;
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup."});
}

TEST_F(DoorLocal, ConfigurationWithoutCallbackLevelEndsWithOne) {
  for (const std::string &config : {std::string(), std::string("10LEVEL=C\r\n  CBVLEVEL=B\r\n")}) {
    SCOPED_TRACE(config);
    Write();
    vpt::WriteFile(Dir + "/VERIPORT.CFG", config);
    std::filesystem::remove(Dir + "/VERIPORT.LOG");
    ASSERT_NE(Run(), nullptr);
    EXPECT_EQ(vpt::WaitExit(P), 1);
    std::string screen = Screen();
    EXPECT_NE(screen.find(
                  Notice +
                  "CBVLEVEL NOT Defined! Add the Line \"CBVLevel=?\" To your VERIPORT.CFG File!\n" +
                  Notice +
                  "Where ? is the Level (B Through Z, as Level A is RG's New User Settings."),
              std::string::npos)
        << screen;
    ExpectLog(Log(), {"Veriport v1.02.xT; Startup."});
    vpt::Stop(P);
    P = nullptr;
  }
}

// Notepad saves UTF-8 with a byte-order mark, no final line end and
// perhaps a Ctrl-Z: the first key still counts.
TEST_F(DoorLocal, ConfigurationSavedByAWindowsEditorReads) {
  Write();
  vpt::WriteFile(Dir + "/VERIPORT.CFG", "\xEF\xBB\xBF"
                                        "CBVLEVEL=B\r\nRENEGADEDIR=" +
                                            Dir + "\r\n10LEVEL=C\x1a");
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  EXPECT_NE(Screen().find("(3) Enter A $10.00 1-900 Code"), std::string::npos) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
}

// A black list that silently screens nothing is worse than none: a path cut
// to the setting's 79 characters, or a file that does not open, is said at
// the start, on the screen and in the log, with the setting's name.
TEST_F(DoorLocal, ScreeningFilesThatCannotWorkAreNamedAtTheStart) {
  Bbs.Drop.Graphics = 0; // TTY keeps the start's notices on the screen
  std::string longPath = Dir + "/" + std::string(100 - Dir.size(), 'b') + ".TXT";
  std::string cut = longPath.substr(0, 79);
  fs::create_directories(Dir + "/ADIR");
  vpt::WriteFile(Dir + "/BADNAMES.TXT", "EVIL MAN\r\n");
  Bbs.Config = "CBVLEVEL=B\r\nBADFILE=" + longPath + "\r\nBADNAMEFILE=" + Dir +
               "/BADNAMES.TXT\r\nCALLEDFILE=" + Dir + "/CALLED.TXT\r\nPHONECTL=" + Dir +
               "/ADIR\r\n";
  Write();
  vpt::WriteFile(longPath, "1-900\r\n");
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  const std::string says[] = {
      "BADFILE: the path is longer than 79 characters and was cut to \"" + cut + "\".",
      "BADFILE: \"" + cut + "\" cannot be opened (file not found); it screens nothing.",
      "PHONECTL: \"" + Dir + "/ADIR\" cannot be opened (access denied); it screens nothing.",
  };
  // The notices are the screen's first lines, as the others of the start
  // (the session's output then writes over the top rows).
  std::string rows; // a notice longer than a row goes on in the next
  for (int row = 1; row <= 25; ++row)
    rows += vpt::Row(P, row);
  EXPECT_NE(rows.find(Notice + says[1]), std::string::npos) << Screen();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  // The called-numbers file comes with the first verified call-back; the
  // name file opens.
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", says[0], says[1], says[2], "555-0199",
                    "Veriport v1.02.xT; Normal exit."});
}

TEST_F(DoorLocal, MissingRenegadeDatEndsWithOne) {
  Write();
  std::filesystem::remove(Dir + "/RENEGADE.DAT");
  ASSERT_NE(Run(), nullptr);
  EXPECT_EQ(vpt::WaitExit(P), 1);
  std::string screen = Screen();
  EXPECT_NE(screen.find(Notice + "No node number specified, Defaulting to Node 1.\n" + Notice +
                        "VPV Error; RENEGADE.DAT File Not Found."),
            std::string::npos)
      << screen;
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup."});
}

// The notice keeps its words; the line below it says what failed, and for
// an unmapped drive names the variable to set.
TEST_F(DoorLocal, RenegadeDatNoticeSaysWhy) {
  struct Case {
    std::string RenegadeDir; // @ is the door's directory
    std::string Env;
    std::string Why;
  } cases[] = {
      {"q:\\RG\\",
       "VERIPORT_DRIVE_Q=", "RENEGADEDIR: set VERIPORT_DRIVE_Q to the directory of drive Q:"},
      {"q:\\RG", "VERIPORT_DRIVE_Q=/", "q:\\RG\\RENEGADE.DAT: path not found"},
      {"@/gone", "", "@/gone/RENEGADE.DAT: path not found"},
      {"@", "", "@/RENEGADE.DAT: file not found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.RenegadeDir + " " + c.Env);
    auto at = [&](std::string s) {
      if (!s.empty() && s[0] == '@') s.replace(0, 1, Dir);
      return s;
    };
    Bbs.Config = "CBVLEVEL=B\r\nRENEGADEDIR=" + at(c.RenegadeDir) + "\r\n";
    Write();
    std::filesystem::remove(Dir + "/RENEGADE.DAT");
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    o.Env = {c.Env.empty() ? "VERIPORT_DRIVE_Q" : c.Env};
    P = vpt::Start(o);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(vpt::WaitExit(P), 1);
    std::string screen = Screen();
    std::string notice = Notice + "VPV Error; RENEGADE.DAT File Not Found.\n";
    EXPECT_NE(screen.find(notice + Notice + at(c.Why) + "\n"), std::string::npos) << screen;
    vpt::Stop(P);
    P = nullptr;
  }
}

TEST_F(DoorLocal, MissingDropFileIsRunTimeErrorTwo) {
  Write();
  std::filesystem::remove(Dir + "/NODE1/DORINFO1.DEF");
  ASSERT_NE(Run(), nullptr);
  EXPECT_EQ(vpt::WaitExit(P), 2);
  EXPECT_NE(Screen().find("Runtime error 2"), std::string::npos) << Screen();
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup."});
}

TEST_F(DoorLocal, CallerNotInUsersDatEndsBeforeAnyRecordIsRead) {
  Bbs.Drop.First = "Nobody";
  Bbs.Drop.Last = "Known";
  Write();
  std::string users = vpt::ReadFile(Dir + "/DATA/USERS.DAT");
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  EXPECT_EQ(vpt::WaitExit(P), 1);
  // The ANSI screen is cleared at the end; the reason stays below the exit.
  EXPECT_EQ(Trimmed(vpt::Row(P, 1)), Notice + "Veriport v1.02.xT; Terminal exit.") << Screen();
  EXPECT_EQ(Trimmed(vpt::Row(P, 2)), Notice + "VPV Error; Caller not found in USERS.DAT.")
      << Screen();
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.",
                    "Veriport v1.02.xT; Caller \"NOBODY KNOWN\" not found in USERS.DAT."});
  EXPECT_EQ(vpt::ReadFile(Dir + "/DATA/USERS.DAT"), users);
}

// A local session started with no terminal at all (a session of its own,
// standard input /dev/null, output a file): no key can ever come, so the
// door does not wait at the banner's pause but ends at once, saying why.
TEST_F(DoorLocal, NoTerminalAtAllEndsWithANoticeInsteadOfWaiting) {
  Write();
  std::string out = Dir + "/out.txt";
  int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);
  vpt::LaunchOptions o;
  o.Program = vpt::BinPath("veriport");
  o.Cwd = Dir;
  o.Out = outFd;
  o.NewSession = true;
  o.Env = {"VERIPORT_CONSOLE"};
  int pid = vpt::Launch(o);
  close(outFd);
  ASSERT_GT(pid, 0);
  int status = 0;
  auto until = std::chrono::steady_clock::now() + 5s;
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (std::chrono::steady_clock::now() >= until) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still waiting for a key after 5 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(vpt::ReadFile(out).find("A local session needs the sysop's terminal for its keys."),
            std::string::npos)
      << vpt::ReadFile(out);
}

TEST_F(DoorLocal, TtySessionShowsNoColourAndDrawsTheFormFeed) {
  Bbs.Drop.Graphics = 0;
  Bbs.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\n";
  Write();
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  std::string screen = Screen();
  EXPECT_NE(screen.find("\xE2\x99\x80"), std::string::npos) << screen; // ♀, the clear screen
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();

  screen = Screen();
  EXPECT_EQ(screen.find("\xE2\x86\x90"), std::string::npos) << screen; // ←, an ESC
  EXPECT_NE(screen.find(" (3) Enter A $10.00 1-900 Code"), std::string::npos) << screen;
  // Below the two notices every drawn character of the session is in the
  // one session colour: no pipe code coloured anything.
  int colour = -100;
  for (int row = 3; row <= 23; ++row)
    for (int col = 1; col <= 80; ++col) {
      vpt::CellInfo cell = vpt::Cell(P, col, row);
      if (cell.Glyph == " ") continue;
      if (colour == -100) colour = cell.Fg;
      EXPECT_EQ(cell.Fg, colour) << "column " << col << " row " << row << " " << cell.Glyph;
      EXPECT_EQ(cell.Bg, vpt::Cell(P, 1, 3).Bg);
    }
  Press(P, "q");
  EXPECT_EQ(vpt::WaitExit(P), 0);
}

} // namespace

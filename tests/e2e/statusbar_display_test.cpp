// The sysop's status bar and the display files, seen on the local screen
// of the door running in a terminal (and, for a remote caller, on the line).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using Clock = std::chrono::steady_clock;

const std::string EscGlyph = "\xE2\x86\x90"; // ←, how the PC draws byte 27

std::string Padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Rows 24 and 25 as the bar draws them: line 1 is 81 characters, its last
// one running into row 25, where line 2 covers it.
std::string BarRow24(const std::string &head) {
  return Padded(head, 69) + "[Line: 1]  ";
}
std::string BarRow25(const std::string &minutes, bool ansi) {
  std::string row = Padded("Security: 10  Time: " + minutes + " mins", 80);
  if (ansi) row.replace(42, 6, "[ANSI]");
  return row;
}

// The caller's end of a COM port: a pty whose slave the door opens.
struct CallerLine {
  int Master = -1;
  std::string SlaveName;
  std::string Raw; // every byte the door sent to the caller

  CallerLine() {
    // Close-on-exec, so that the door never holds the caller's end.
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
    SlaveName = ptsname(Master);
  }
  ~CallerLine() {
    if (Master >= 0) close(Master);
  }
  CallerLine(const CallerLine &) = delete;
  CallerLine &operator=(const CallerLine &) = delete;

  void Drain() {
    if (Master < 0) return;
    char buf[8192];
    for (;;) {
      ssize_t n = read(Master, buf, sizeof buf);
      if (n > 0) {
        Raw.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }
};

class StatusDisplay : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("statusbar");
    vpt::FixtureUser john;
    john.UserName = "JOHN SMITH";
    john.Phone = "555-0199";
    Bbs.Users = {john};
    Bbs.Drop.Minutes = 59;
  }
  void TearDown() override {
    vpt::Stop(P);
    if (!getenv("VP_KEEP")) std::filesystem::remove_all(Dir);
  }

  vpt::PtyProgram *Run(const std::vector<std::string> &args = {},
                       const std::vector<std::string> &env = {}) {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = args;
    o.Cwd = Dir;
    o.Env = env;
    P = vpt::Start(o);
    return P;
  }
  // Pumps the door (and the caller's line, when there is one) until `done`.
  bool Until(const std::function<bool()> &done, std::chrono::milliseconds timeout = 5000ms) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      if (Line) Line->Drain();
      vpt::Pump(P, 20ms);
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
  std::string Screen() {
    std::string out;
    for (int row = 1; row <= 25; ++row)
      out += Trimmed(vpt::Row(P, row)) + "\n";
    return out;
  }
  bool Shows(const std::string &text) { return Screen().find(text) != std::string::npos; }
  int RowOf(const std::string &text) {
    for (int row = 1; row <= 25; ++row)
      if (vpt::Row(P, row).find(text) != std::string::npos) return row;
    return 0;
  }
  // Past the banner's pause, at the main menu.
  void ToMenu() {
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    Press(P, " ");
    ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  }
  void Quit() {
    Press(P, "q");
    EXPECT_EQ(vpt::WaitExit(P), 0);
  }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::PtyProgram *P = nullptr;
  CallerLine *Line = nullptr;
};

// ---- The status bar ----

struct BarCase {
  const char *Name;
  bool Remote;
  const char *RateLine;
  int Minutes;
  const char *Head, *TimeLeft; // row 24 up to its blanks; the minutes in row 25
  const char *City = "NEW YORK";
  bool Door32 = false; // a local session from a DOOR32.SYS, which has no city
};

// DOOR32.SYS of a local session: comm type 0, JOHN SMITH, security 10,
// `minutes` left, ANSI, node 1.
std::string LocalDoor32(int minutes) {
  return "0\r\n0\r\n0\r\nOur BBS\r\n1\r\nJohn Smith\r\n\r\n10\r\n" + std::to_string(minutes) +
         "\r\n1\r\n1\r\n";
}

class StatusBar : public StatusDisplay, public ::testing::WithParamInterface<BarCase> {};

TEST_P(StatusBar, ShowsTheCallerWhiteOnBlue) {
  const BarCase &c = GetParam();
  CallerLine line;
  std::vector<std::string> env;
  if (c.Remote) {
    ASSERT_FALSE(line.SlaveName.empty());
    Line = &line;
    Bbs.Drop.Port = "COM2";
    env.push_back("VERIPORT_COM2=" + line.SlaveName);
  }
  Bbs.Drop.First = "JOHN";
  Bbs.Drop.Last = "SMITH";
  Bbs.Drop.City = c.City;
  Bbs.Drop.Security = 10;
  Bbs.Drop.Line = c.RateLine;
  Bbs.Drop.Minutes = c.Minutes;
  if (c.Door32) {
    vpt::WriteBbs(Dir, Bbs);
    std::filesystem::remove(Dir + "/NODE1/DORINFO1.DEF");
    vpt::WriteFile(Dir + "/NODE1/DOOR32.SYS", LocalDoor32(c.Minutes));
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    P = vpt::Start(o);
    ASSERT_NE(P, nullptr);
  } else {
    ASSERT_NE(Run({}, env), nullptr);
  }

  // Drawn by the polls of the first key wait, the banner's pause.
  const std::string row24 = BarRow24(c.Head), row25 = BarRow25(c.TimeLeft, true);
  EXPECT_TRUE(Until([&] { return vpt::Row(P, 24) == row24 && vpt::Row(P, 25) == row25; }))
      << "\n"
      << vpt::Row(P, 24) << "|\n"
      << vpt::Row(P, 25) << "|\nwanted\n"
      << row24 << "|\n"
      << row25 << "|";
  EXPECT_EQ(vpt::Row(P, 24).find("[Line: 1]"), 69u) << "column 70";
  EXPECT_EQ(vpt::Row(P, 25).substr(42, 6), "[ANSI]") << "columns 43 to 48";
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      vpt::CellInfo cell = vpt::Cell(P, col, row);
      EXPECT_EQ(cell.Fg, 15) << "column " << col << " row " << row;
      EXPECT_EQ(cell.Bg, 1) << "column " << col << " row " << row;
    }
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();

  if (c.Remote) {
    ASSERT_TRUE(Until([&] { return line.Raw.find("to Continue.") != std::string::npos; }))
        << line.Raw;
    EXPECT_EQ(line.Raw.find("[Line:"), std::string::npos) << "the bar is the sysop's only";
    EXPECT_EQ(line.Raw.find("Security: "), std::string::npos);
  }
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  EXPECT_EQ(vpt::Row(P, 24), row24) << "session text stays above the bar";
  Quit();
  Line = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Door, StatusBar,
    ::testing::Values(
        BarCase{"Remote2400Baud", true, "2400 BAUD,N,8,1", 59,
                "John Smith of New York at 2400 baud", "58"},
        BarCase{"LocalShowsRateZero", false, "0 BAUD,N,8,1", 59, "John Smith of New York at 0 baud",
                "58"},
        BarCase{"NoMinutesLeft", false, "0 BAUD,N,8,1", 0, "John Smith of New York at 0 baud", "0"},
        // -3 is kept in 16 bits as 65533 minutes; counted down
        // in 32 bits and shown as a signed 16-bit number again,
        // one second into the call it reads -4.
        BarCase{"NegativeTimeLeft", false, "0 BAUD,N,8,1", -3, "John Smith of New York at 0 baud",
                "-4"},
        // Without a city there is no " of ".
        BarCase{"NoCityInTheDropFile", false, "0 BAUD,N,8,1", 59, "John Smith at 0 baud", "58", ""},
        BarCase{"CityOfBlanks", false, "0 BAUD,N,8,1", 59, "John Smith at 0 baud", "58", "   "},
        BarCase{"Door32HasNoCity", false, "", 59, "John Smith at 0 baud", "58", "", true}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(StatusDisplay, AnsiMarkerFollowsPipeCode70AtTheNextRedraw) {
  Bbs.Drop.Graphics = 0;
  Bbs.Config += "PWDPROMPT=Password: \r\n";
  ASSERT_NE(Run(), nullptr);
  ToMenu();
  const std::string tty = BarRow25("58", false);
  ASSERT_TRUE(Until([&] { return vpt::Row(P, 25) == tty; })) << vpt::Row(P, 25);

  Press(P, "2");
  ASSERT_TRUE(WaitPrompt(P, "Password: ", true)) << Screen();
  vpt::Type(P, "|70");
  const std::string ansi = BarRow25("58", true);
  EXPECT_TRUE(Until([&] { return vpt::Row(P, 25) == ansi; }, 3000ms)) << vpt::Row(P, 25);
  EXPECT_EQ(vpt::Cell(P, 43, 25).Fg, 15);
  EXPECT_EQ(vpt::Cell(P, 43, 25).Bg, 1);
}

// ---- Display files ----

TEST_F(StatusDisplay, WelcomeFileReplacesEveryBuiltInMenuLine) {
  // Every optional menu line configured, so that each would show.
  Bbs.Config += "LEVEL=C,PW\r\n10LEVEL=C\r\n25LEVEL=D\r\n";
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", "\x1b[1;33mThe sysop's own welcome\r\n");
  ASSERT_NE(Run(), nullptr);
  ToMenu();

  std::string screen = Screen();
  for (const char *builtIn : {"Welcome to the Veriport Verifier!", "this door as a convenience",
                              "Thanks!", "-----", "Use the Call Back Verifier.",
                              "Enter Auto-Validation Password.", "Enter A $10.00 1-900 Code",
                              "Enter A $25.00 1-900 Code", "Quit Veriport and Return to BBS."})
    EXPECT_EQ(screen.find(builtIn), std::string::npos) << builtIn << "\n" << screen;
  int welcome = RowOf("The sysop's own welcome");
  ASSERT_GT(welcome, 0) << screen;
  EXPECT_EQ(vpt::Cell(P, 1, welcome).Fg, 14) << "the file's own colours";
  // The file's last line end, the door's new line, then the prompt in green.
  int col = 0, row = 0;
  vpt::CursorPos(P, col, row);
  EXPECT_EQ(row, welcome + 2) << screen;
  EXPECT_EQ(Trimmed(vpt::Row(P, row)), MenuPrompt);
  EXPECT_EQ(vpt::Cell(P, 1, row).Fg, 10);

  // After any key the welcome file comes again, not the built-in text.
  Press(P, "x");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  screen = Screen();
  EXPECT_EQ(screen.find("Use the Call Back Verifier."), std::string::npos) << screen;
  EXPECT_NE(screen.find("The sysop's own welcome", screen.find("The sysop's own welcome") + 1),
            std::string::npos)
      << screen;
  Quit();
}

// A FIFO, a device or a directory is no display file: the built-in menu
// shows (the FIFO's open does not wait for a writer, the device is not
// read for ever), and a signal then ends the door as at any menu.
TEST_F(StatusDisplay, OnlyARegularFileIsADisplayFile) {
  const std::string welcome = Dir + "/VPWELCOM.ANS";
  const std::vector<std::pair<const char *, std::function<bool()>>> cases = {
      {"FIFO", [&] { return mkfifo(welcome.c_str(), 0644) == 0; }},
      {"link to /dev/zero", [&] { return symlink("/dev/zero", welcome.c_str()) == 0; }},
      {"directory", [&] { return std::filesystem::create_directory(welcome); }},
  };
  for (const auto &[what, make] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(welcome);
    ASSERT_TRUE(make());
    ASSERT_NE(Run(), nullptr);
    ToMenu();
    EXPECT_TRUE(Shows("Use the Call Back Verifier.")) << Screen();
    vpt::Kill(P, SIGTERM);
    EXPECT_EQ(vpt::WaitExit(P, 3000ms), 1);
    vpt::Stop(P);
    P = nullptr;
  }
}

// A display file too big to end soon (sparse, 16 GiB of zeros), shown on
// the local screen where nothing waits: SIGTERM still ends the door.
TEST_F(StatusDisplay, SignalEndsTheDoorWhileAFileIsShown) {
  const std::string welcome = Dir + "/VPWELCOM.ANS";
  int fd = open(welcome.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1LL << 34), 0);
  close(fd);
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  vpt::Pump(P, 500ms);
  EXPECT_FALSE(AtPrompt(P, MenuPrompt)) << "still showing the file";
  vpt::Kill(P, SIGTERM);
  EXPECT_EQ(vpt::WaitExit(P, 3000ms), 1);
}

TEST_F(StatusDisplay, FileChoiceFollowsTheEmulation) {
  struct Case {
    int Graphics;
    bool Ans, Asc;
    const char *Shown; // what the menu shows above its prompt
  };
  const Case cases[] = {
      {1, true, true, "ANS welcome"},
      {1, false, true, "ASC welcome"},                       // ANSI falls back on the .ASC file
      {0, true, false, "Welcome to the Veriport Verifier!"}, // TTY never takes .ANS
      {0, true, true, "ASC welcome"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("graphics ") + std::to_string(c.Graphics) + " ans " +
                 std::to_string(c.Ans) + " asc " + std::to_string(c.Asc));
    std::filesystem::remove(Dir + "/VPWELCOM.ANS");
    std::filesystem::remove(Dir + "/VPWELCOM.ASC");
    if (c.Ans) vpt::WriteFile(Dir + "/VPWELCOM.ANS", "ANS welcome\r\n");
    if (c.Asc) vpt::WriteFile(Dir + "/VPWELCOM.ASC", "ASC welcome\r\n");
    Bbs.Drop.Graphics = c.Graphics;
    ASSERT_NE(Run(), nullptr);
    ToMenu();
    std::string screen = Screen();
    EXPECT_NE(screen.find(c.Shown), std::string::npos) << screen;
    for (const char *other : {"ANS welcome", "ASC welcome", "Welcome to the Veriport Verifier!"}) {
      if (std::string(other) != c.Shown) {
        EXPECT_EQ(screen.find(other), std::string::npos) << other << "\n" << screen;
      }
    }
    Quit();
    vpt::Stop(P);
    P = nullptr;
  }
}

// Every escape sequence the mirror sends is one of its own: cursor moves
// and colours (the clear, the home and the cursor's return at start and end
// lie outside the span checked).
void ExpectOnlyMirrorSequences(const std::string &raw) {
  for (std::size_t at = raw.find('\x1b'); at != std::string::npos; at = raw.find('\x1b', at + 1)) {
    ASSERT_LT(at + 1, raw.size());
    ASSERT_EQ(raw[at + 1], '[') << "at " << at;
    std::size_t end = at + 2;
    while (end < raw.size() && ((raw[end] >= '0' && raw[end] <= '9') || raw[end] == ';'))
      ++end;
    ASSERT_LT(end, raw.size());
    EXPECT_TRUE(raw[end] == 'H' || raw[end] == 'm') << "sequence " << raw.substr(at, end - at + 1);
  }
}

TEST_F(StatusDisplay, FileEscapesNeverReachTheTerminalRaw) {
  // A clear, a window title, the alternate screen: none may act on the
  // sysop's terminal, whichever way the file is shown locally.
  const std::string file = "\x1b[2J\x1b]0;Evil title\x07\x1b[?1049hVisible text\r\n";
  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    int Graphics;
    std::string Shown; // the row the file's text is on, trailing blanks cut
  };
  const Case cases[] = {
      // ESC ] is dropped with its ESC, "?" ends the sequence and is dropped.
      {"interpreter", {}, 1, "0;Evil title1049hVisible text"},
      {"plain",
       {"A"},
       1,
       EscGlyph + "[2J" + EscGlyph + "]0;Evil title" + EscGlyph + "[?1049hVisible text"},
      {"plain switch in TTY", {"a"}, 0, "0;Evil title1049hVisible text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    vpt::WriteFile(Dir + "/VPWELCOM.ANS", file);
    vpt::WriteFile(Dir + "/VPWELCOM.ASC", file);
    Bbs.Drop.Graphics = c.Graphics;
    ASSERT_NE(Run(c.Args), nullptr);
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    std::size_t mark = vpt::RawOutput(P).size();
    Press(P, " ");
    ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
    const std::string shown = vpt::RawOutput(P).substr(mark);

    int row = RowOf("Visible text");
    ASSERT_GT(row, 0) << Screen();
    EXPECT_EQ(Trimmed(vpt::Row(P, row)), c.Shown) << Screen();
    EXPECT_EQ(vpt::RawOutput(P).find("\x1b]"), std::string::npos);
    EXPECT_EQ(vpt::RawOutput(P).find("\x1b[?1049h"), std::string::npos);
    EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos);
    ExpectOnlyMirrorSequences(shown);
    if (c.Graphics == 1 && c.Args.empty()) {
      EXPECT_EQ(row, 1) << "the clear acted on the screen model";
      EXPECT_EQ(Trimmed(vpt::Row(P, 2)), "") << Screen();
    }
    Quit();
    vpt::Stop(P);
    P = nullptr;
  }
}

TEST_F(StatusDisplay, RemoteCallerGetsTheFileBytesUnchanged) {
  CallerLine line;
  ASSERT_FALSE(line.SlaveName.empty());
  Line = &line;
  Bbs.Drop.Port = "COM2";
  Bbs.Drop.Line = "2400 BAUD,N,8,1";
  const std::string sent = "\x1b[2J\x1b[1;33;44m|14Pipe codes stay\x1b[?7h\tas they are\r\n";
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", sent + "\x1a" + "after the end\r\n");
  ASSERT_NE(Run({}, {"VERIPORT_COM2=" + line.SlaveName}), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  ASSERT_TRUE(Until([&] { return line.Raw.find("to Continue.") != std::string::npos; }));
  std::size_t mark = line.Raw.size();
  ASSERT_EQ(write(line.Master, "\r", 1), 1);
  ASSERT_TRUE(Until([&] { return line.Raw.find("(1-4,Q=Quit) :", mark) != std::string::npos; }))
      << line.Raw.substr(mark);
  std::string menu = line.Raw.substr(mark);
  std::size_t at = menu.find(sent);
  ASSERT_NE(at, std::string::npos) << menu;
  EXPECT_EQ(menu.find("after the end"), std::string::npos) << "nothing after the Ctrl-Z";
  EXPECT_EQ(menu.find('\x1a'), std::string::npos);
  ASSERT_TRUE(Until([&] { return AtPrompt(P, MenuPrompt); })) << Screen();
  EXPECT_NE(Screen().find("|14Pipe codes stay7h"), std::string::npos) << Screen();
  ASSERT_EQ(write(line.Master, "q", 1), 1);
  EXPECT_TRUE(Until([&] { return vpt::WaitExit(P, 0ms) == 0; })) << Screen();
  Line = nullptr;
}

TEST_F(StatusDisplay, MegabyteFileIsNotRedrawnPerByte) {
  std::string file;
  for (int i = 0; file.size() < 1024 * 1024; ++i)
    file += "\x1b[" + std::to_string(31 + i % 7) + "mLine " + std::to_string(i) +
            " of a long welcome screen, shown locally as it arrives.\r\n";
  file += "\x1b[0mThe last line of the file\r\n";
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", file);
  ASSERT_NE(Run(), nullptr);
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  std::size_t mark = vpt::RawOutput(P).size();
  auto start = Clock::now();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  auto took = Clock::now() - start;
  std::size_t drawn = vpt::RawOutput(P).size() - mark;
  EXPECT_NE(Screen().find("The last line of the file"), std::string::npos) << Screen();
  EXPECT_LT(drawn, file.size() / 5) << "bytes drawn on the terminal";
  EXPECT_LT(took, 5s);
  Quit();
}

TEST_F(StatusDisplay, DirectModesShowTheirFiles) {
  struct Case {
    const char *Mode, *File, *Text;
    int Graphics;
  };
  const Case cases[] = {
      {"T", "900MENU.ANS", "Codes for sale by phone", 1},
      // TTY, whose end leaves the screen as it is.
      {"c", "CBVHELP.ASC", "How the call-back works", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Mode);
    std::filesystem::remove(Dir + "/900MENU.ANS");
    std::filesystem::remove(Dir + "/CBVHELP.ASC");
    vpt::WriteFile(Dir + "/" + c.File, std::string(c.Text) + "\r\n");
    vpt::WriteFile(Dir + "/VPWELCOM.ANS", "Menu welcome\r\n");
    vpt::WriteFile(Dir + "/VPWELCOM.ASC", "Menu welcome\r\n");
    Bbs.Drop.Graphics = c.Graphics;
    ASSERT_NE(Run({c.Mode}), nullptr);
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    Press(P, " ");
    ASSERT_TRUE(Until([&] { return Shows(c.Text); })) << Screen();
    int row = RowOf(c.Text);
    EXPECT_FALSE(Shows("Menu welcome")) << Screen();
    EXPECT_FALSE(Shows(MenuPrompt)) << Screen();
    if (std::string(c.Mode) == "T") {
      ASSERT_TRUE(WaitPrompt(P, "(1-2,Q=Quit) :")) << Screen();
      int col = 0, at = 0;
      vpt::CursorPos(P, col, at);
      EXPECT_EQ(at, row + 2) << Screen();
      EXPECT_EQ(vpt::Cell(P, 1, at).Fg, 10);
      Press(P, "q");
      EXPECT_EQ(vpt::WaitExit(P), 0);
    }
    vpt::Stop(P);
    P = nullptr;
  }
}

} // namespace

// The sysop's terminal as real terminals behave: one that stops reading,
// signals from outside, stops and continues. The door runs under a pty the
// test holds; its screen is read back through libvterm.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/eventually.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string TerminalExit = "Veriport v1.02.xT; Terminal exit.";

// A welcome screen in which every character has a colour of its own, so
// that the sysop's terminal gets many times the bytes the caller does.
std::string ColourfulWelcome(int lines) {
  std::string text;
  for (int n = 0; n < lines; ++n) {
    for (int col = 0; col < 70; ++col) {
      text += "\x1b[" + std::to_string(31 + (n + col) % 7) + "m";
      text += static_cast<char>('a' + (n + col) % 26);
    }
    text += "\r\n";
  }
  return text + "\x1b[0mEnd of the welcome screen.\r\n";
}

// The caller's end of COM2: its raw bytes are all this test looks at.
struct CallerLine {
  std::string Slave;
  int Master = vpt::OpenLineMaster(Slave);
  std::string Raw;
  ~CallerLine() { HangUp(); }
  void HangUp() {
    if (Master >= 0) close(Master);
    Master = -1;
  }
  void Pump(std::chrono::milliseconds wait) {
    pollfd p = {Master, POLLIN, 0};
    if (Master < 0 || poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[16384];
    for (ssize_t n; (n = read(Master, buf, sizeof buf)) > 0;)
      Raw.append(buf, static_cast<std::size_t>(n));
  }
  // Waits for `text` after `from` in what the door sent.
  bool Sees(const std::string &text, std::size_t from, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      Pump(10ms);
      if (Raw.find(text, from) != std::string::npos) return true;
    }
    return false;
  }
  void Send(const std::string &keys) {
    ASSERT_EQ(write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
};

struct Bbs {
  std::string Dir = vpt::TempDir("sysopterm");
  vpt::FixtureBbs Files;
  vpt::PtyProgram *P = nullptr;
  Bbs() {
    vpt::FixtureUser u;
    u.UserName = u.RealName = "JOHN SMITH";
    u.Phone = "555-123-4567";
    Files.Users.push_back(u);
  }
  ~Bbs() {
    vpt::Stop(P);
    fs::remove_all(Dir);
  }
  Bbs(const Bbs &) = delete;
  Bbs &operator=(const Bbs &) = delete;
  vpt::PtyProgram *Start(vpt::RunOptions o) {
    vpt::WriteBbs(Dir, Files);
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    P = vpt::Start(o);
    return P;
  }
  // A local session, at the main menu on return.
  bool StartAtMenu(vpt::RunOptions o = {}) {
    if (!Start(o) || !WaitPrompt(P, PausePrompt)) return false;
    Press(P, " ");
    return WaitPrompt(P, MenuPrompt, true);
  }
  std::string Log() const { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  // The BBS without the drop file: the door ends with run-time error 2.
  void WriteWithoutDropFile() {
    vpt::WriteBbs(Dir, Files);
    fs::remove(Dir + "/NODE1/DORINFO1.DEF");
  }
  // Where the door's standard output and error go.
  std::string OutPath() const { return Dir + "/out.txt"; }
  int OpenOut() const {
    return open(OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
};

// Reads the terminal for the whole of `time`.
void Settle(vpt::PtyProgram *p, std::chrono::milliseconds time = 300ms) {
  auto until = Clock::now() + time;
  while (Clock::now() < until)
    vpt::Pump(p, 10ms);
}

// ---- A sysop's terminal that stops reading ----

enum class StallEnd { ReadAgain, HangUp, Sigterm };

struct StallCase {
  const char *Name;
  StallEnd End;
};

class StalledTerminal : public ::testing::TestWithParam<StallCase> {};

// A caller on COM2 who is shown `welcome` after the banner.
vpt::PtyProgram *StartRemote(Bbs &bbs, CallerLine &line, const std::string &welcome) {
  bbs.Files.Drop.Port = "COM2";
  bbs.Files.Drop.Line = "38400 BAUD,N,8,1";
  vpt::WriteFile(bbs.Dir + "/VPWELCOM.ANS", welcome);
  vpt::RunOptions o;
  o.Env = {"VERIPORT_COM2=" + line.Slave};
  return bbs.Start(o);
}

// The screen rows 1 to 24 of a door that showed the welcome screen to a
// caller and went on to the menu, read all along.
std::string ScreenAtMenu(const std::string &welcome) {
  CallerLine line;
  Bbs bbs;
  vpt::PtyProgram *p = StartRemote(bbs, line, welcome);
  if (!p || !line.Sees("to Continue.", 0, 10s)) return "no pause prompt";
  line.Send("\r");
  auto until = Clock::now() + 20s;
  while (Clock::now() < until && !AtPrompt(p, MenuPrompt)) {
    line.Pump(0ms);
    vpt::Pump(p, 10ms);
  }
  Settle(p);
  std::string rows;
  for (int row = 1; row <= 24; ++row)
    rows += vpt::Row(p, row) + "\n";
  return rows;
}

TEST_P(StalledTerminal, TheCallerGoesOnAndTheDoorEndsInTime) {
  const StallCase &c = GetParam();
  const std::string welcome = ColourfulWelcome(3000);
  CallerLine line;
  Bbs bbs;
  vpt::PtyProgram *p = StartRemote(bbs, line, welcome);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(line.Sees("to Continue.", 0, 10s));
  ASSERT_TRUE(WaitForText(p, "to Continue.")) << vpt::ScreenText(p);

  // From here on nobody reads the sysop's terminal.
  std::size_t before = line.Raw.size();
  line.Send("\r");
  ASSERT_TRUE(line.Sees("End of the welcome screen.", before, 20s))
      << "the caller's output waits for the sysop's terminal";
  ASSERT_TRUE(line.Sees(MenuPrompt, before, 10s));
  int queued = 0;
  ioctl(vpt::MasterFd(p), FIONREAD, &queued);
  EXPECT_GT(queued, 0) << "the sysop's terminal was never full";

  switch (c.End) {
  case StallEnd::ReadAgain: {
    // The true screen comes back once the terminal reads again.
    auto until = Clock::now() + 10s;
    while (Clock::now() < until && !AtPrompt(p, MenuPrompt))
      vpt::Pump(p, 10ms);
    Settle(p);
    std::string rows;
    for (int row = 1; row <= 24; ++row)
      rows += vpt::Row(p, row) + "\n";
    EXPECT_EQ(rows, ScreenAtMenu(welcome));
    line.Send("q");
    EXPECT_EQ(vpt::WaitExit(p), 0);
    break;
  }
  case StallEnd::HangUp: {
    line.HangUp();
    auto start = Clock::now();
    EXPECT_EQ(vpt::WaitExitUnread(p, 5s), 0) << "carrier loss waits for the sysop's terminal";
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_NE(bbs.Log().find("; Carrier dropped."), std::string::npos) << bbs.Log();
    break;
  }
  case StallEnd::Sigterm: {
    vpt::Kill(p, SIGTERM);
    auto start = Clock::now();
    EXPECT_EQ(vpt::WaitExitUnread(p, 5s), 1) << "SIGTERM waits for the sysop's terminal";
    EXPECT_LT(Clock::now() - start, 3s);
    break;
  }
  }
  termios t{};
  ASSERT_EQ(tcgetattr(vpt::MasterFd(p), &t), 0);
  EXPECT_TRUE(vpt::CookedSettings(t)) << "settings given back though the terminal was stuck";
}

INSTANTIATE_TEST_SUITE_P(Sysop, StalledTerminal,
                         ::testing::Values(StallCase{"ReadAgain", StallEnd::ReadAgain},
                                           StallCase{"HangUp", StallEnd::HangUp},
                                           StallCase{"Sigterm", StallEnd::Sigterm}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- Signals from outside ----

struct EndingCase {
  const char *Name;
  int Signal;
};

class EndingSignal : public ::testing::TestWithParam<EndingCase> {};

// Each ends the door through its exit hook: a terminal exit on the
// cleared screen, and the terminal exactly as it was.
TEST_P(EndingSignal, EndsThroughTheExitHookAndRestoresTheTerminal) {
  Bbs bbs;
  ASSERT_TRUE(bbs.StartAtMenu()) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  vpt::Kill(p, GetParam().Signal);
  EXPECT_EQ(vpt::WaitExit(p), 1);
  EXPECT_NE(vpt::ScreenText(p).find(Notice + TerminalExit), std::string::npos)
      << vpt::ScreenText(p);
  vpt::ExpectTerminalRestored(p);
}

INSTANTIATE_TEST_SUITE_P(
    Sysop, EndingSignal,
    ::testing::Values(EndingCase{"SIGQUIT", SIGQUIT}, EndingCase{"SIGUSR1", SIGUSR1},
                      EndingCase{"SIGUSR2", SIGUSR2}, EndingCase{"SIGALRM", SIGALRM},
                      EndingCase{"SIGPIPE", SIGPIPE}, EndingCase{"SIGXCPU", SIGXCPU},
                      EndingCase{"SIGXFSZ", SIGXFSZ}, EndingCase{"SIGVTALRM", SIGVTALRM},
                      EndingCase{"SIGRTMIN", SIGRTMIN}),
    [](const auto &info) { return std::string(info.param.Name); });

class FaultSignal : public ::testing::TestWithParam<EndingCase> {};

// A fault cannot go on through the hooks, but the terminal's settings come
// back before the program dies of it.
TEST_P(FaultSignal, DiesOfItWithTheTerminalSettingsBack) {
  Bbs bbs;
  vpt::RunOptions o;
  // The sanitizer's own report would end the program with its exit code.
  o.Env = {"ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  vpt::PtyProgram *p = bbs.Start(o);
  ASSERT_TRUE(p && WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
  vpt::Kill(p, GetParam().Signal);
  EXPECT_EQ(vpt::WaitExit(p), 128 + GetParam().Signal);
  termios t{};
  ASSERT_EQ(tcgetattr(vpt::MasterFd(p), &t), 0);
  EXPECT_TRUE(vpt::CookedSettings(t));
  EXPECT_NE(vpt::RawOutput(p).rfind("\x1b[0m\x1b[?25h"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sysop, FaultSignal,
                         ::testing::Values(EndingCase{"SIGSEGV", SIGSEGV},
                                           EndingCase{"SIGBUS", SIGBUS},
                                           EndingCase{"SIGFPE", SIGFPE},
                                           EndingCase{"SIGILL", SIGILL},
                                           EndingCase{"SIGABRT", SIGABRT}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- Stop and continue ----

char ProcessState(int pid) {
  std::string stat = vpt::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The door's own process: under job control the terminal's foreground group.
int DoorPid(vpt::PtyProgram *p) {
  return tcgetpgrp(vpt::MasterFd(p));
}

// Another process in its own time: three seconds, a look every 10 ms.
template <typename F> bool Eventually(F ready) {
  return vpt::Eventually(ready, 3s, 10ms, [] {});
}

TEST(SysopStop, CtrlZAtTheKeyboardIsAKey) {
  Bbs bbs;
  vpt::RunOptions o;
  o.JobControl = true;
  ASSERT_TRUE(bbs.StartAtMenu(o)) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  vpt::Type(p, "\x1a");
  Settle(p);
  EXPECT_NE(ProcessState(DoorPid(p)), 'T') << "Ctrl-Z stopped the door";
  ASSERT_TRUE(WaitPrompt(p, MenuPrompt, true)) << "the menu takes it as a key it does not know";
  vpt::Type(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0) << vpt::ScreenText(p);
}

class StopSignal : public ::testing::TestWithParam<EndingCase> {};

TEST_P(StopSignal, GivesTheTerminalBackAndRedrawsOnContinue) {
  Bbs bbs;
  vpt::RunOptions o;
  o.JobControl = true;
  ASSERT_TRUE(bbs.StartAtMenu(o)) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  int door = DoorPid(p);
  ASSERT_GT(door, 0);

  vpt::Kill(p, GetParam().Signal);
  ASSERT_TRUE(Eventually([&] { return ProcessState(door) == 'T'; })) << ProcessState(door);
  termios t{};
  ASSERT_EQ(tcgetattr(vpt::MasterFd(p), &t), 0);
  EXPECT_TRUE(vpt::CookedSettings(t)) << "stopped in raw mode";
  Settle(p, 100ms);
  std::size_t stoppedAt = vpt::RawOutput(p).size();
  EXPECT_NE(vpt::RawOutput(p).rfind("\x1b[?25h"), std::string::npos);

  vpt::Kill(p, SIGCONT);
  ASSERT_TRUE(Eventually([&] {
    termios now{};
    return tcgetattr(vpt::MasterFd(p), &now) == 0 && !(now.c_lflag & ICANON);
  })) << "raw mode again";
  ASSERT_TRUE(WaitPrompt(p, MenuPrompt)) << vpt::ScreenText(p);
  EXPECT_NE(vpt::RawOutput(p).find("\x1b[2J", stoppedAt), std::string::npos) << "whole redraw";
  EXPECT_NE(vpt::ScreenText(p).find("John Smith of New York"), std::string::npos)
      << vpt::ScreenText(p);
  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0);
  vpt::ExpectTerminalRestored(p);
}

INSTANTIATE_TEST_SUITE_P(Sysop, StopSignal,
                         ::testing::Values(EndingCase{"SIGTSTP", SIGTSTP},
                                           EndingCase{"SIGTTIN", SIGTTIN},
                                           EndingCase{"SIGTTOU", SIGTTOU}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- The terminal's size ----

const std::string AskedToGrow = "\x1b[8;25;80t";
const std::string BarLine1 = "John Smith of New York at 0 baud";
const std::string BarLine2 = "Security: 10  Time: 59 mins";

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The bar's minutes left depend on the second a drawing came in.
std::string Steady(std::string row) {
  std::size_t at = row.find("Time: ");
  if (at == std::string::npos) return row;
  std::size_t digits = at + 6, end = digits;
  while (end < row.size() && row[end] >= '0' && row[end] <= '9')
    ++end;
  return row.replace(digits, end - digits, "N");
}

// The menu as an 80 x 25 terminal shows it, row by row.
std::vector<std::string> MenuRows() {
  Bbs bbs;
  std::vector<std::string> rows;
  if (!bbs.StartAtMenu()) return rows;
  Settle(bbs.P);
  for (int row = 1; row <= 25; ++row)
    rows.push_back(vpt::Row(bbs.P, row));
  return rows;
}

// The terminal shows, from its top, the model rows `from` to 23, then both
// bar rows, each cut to its width.
void ExpectRowsShown(vpt::PtyProgram *p, const std::vector<std::string> &model, int from,
                     int columns) {
  ASSERT_EQ(model.size(), 25u);
  std::vector<int> shown;
  for (int row = from; row <= 23; ++row)
    shown.push_back(row);
  shown.push_back(24);
  shown.push_back(25);
  for (std::size_t r = 0; r < shown.size(); ++r) {
    std::string want;
    // Cut by glyphs, not bytes.
    int cols = 0;
    for (std::size_t i = 0; i < model[shown[r] - 1].size() && cols < columns; ++cols) {
      std::size_t len = 1;
      unsigned char b = static_cast<unsigned char>(model[shown[r] - 1][i]);
      if (b >= 0xF0)
        len = 4;
      else if (b >= 0xE0)
        len = 3;
      else if (b >= 0xC0)
        len = 2;
      want += model[shown[r] - 1].substr(i, len);
      i += len;
    }
    EXPECT_EQ(Steady(vpt::Row(p, static_cast<int>(r) + 1)), Steady(want))
        << "terminal row " << r + 1;
  }
}

TEST(SysopSize, TooSmallAsksOnceThenKeepsTheBarAndTheCursorRow) {
  std::vector<std::string> model = MenuRows();
  Bbs bbs;
  vpt::RunOptions o;
  o.Rows = 24; // tmux's and most emulators' default
  ASSERT_TRUE(bbs.StartAtMenu(o)) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  Settle(p);
  EXPECT_EQ(Count(vpt::RawOutput(p), AskedToGrow), 1u);
  ExpectRowsShown(p, model, 2, 80);
  EXPECT_TRUE(AtPrompt(p, MenuPrompt)) << "the cursor's row is in sight";

  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0);
  const std::string &raw = vpt::RawOutput(p);
  std::size_t given = raw.rfind("\x1b[?25h");
  ASSERT_NE(given, std::string::npos);
  EXPECT_NE(raw.find("the terminal was smaller than 80 x 25 (80 x 24)", given), std::string::npos)
      << raw.substr(given);
  EXPECT_EQ(Count(raw, AskedToGrow), 1u);
}

TEST(SysopSize, ATerminalThatGrowsWhenAskedShowsEverything) {
  std::vector<std::string> model = MenuRows();
  Bbs bbs;
  vpt::RunOptions o;
  o.Rows = 24;
  ASSERT_NE(bbs.Start(o), nullptr);
  vpt::PtyProgram *p = bbs.P;
  auto until = Clock::now() + 5s;
  while (Clock::now() < until && vpt::RawOutput(p).find(AskedToGrow) == std::string::npos)
    vpt::Pump(p, 10ms);
  vpt::Resize(p, 80, 25); // as xterm does
  ASSERT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
  Press(p, " ");
  ASSERT_TRUE(WaitPrompt(p, MenuPrompt, true)) << vpt::ScreenText(p);
  Settle(p);
  ExpectRowsShown(p, model, 1, 80);
  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0);
  EXPECT_EQ(vpt::RawOutput(p).find("smaller than 80 x 25"), std::string::npos);
}

TEST(SysopSize, EveryResizeRedrawsTheWholeView) {
  std::vector<std::string> model = MenuRows();
  Bbs bbs;
  ASSERT_TRUE(bbs.StartAtMenu()) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  Settle(p);

  std::size_t before = vpt::RawOutput(p).size();
  vpt::Resize(p, 60, 20);
  Settle(p);
  EXPECT_NE(vpt::RawOutput(p).find("\x1b[2J", before), std::string::npos) << "whole redraw";
  ExpectRowsShown(p, model, 23 - 18 + 1, 60);
  EXPECT_EQ(Count(vpt::RawOutput(p), AskedToGrow), 1u) << "asked when it first got small";

  // Still small after it was asked to grow.
  vpt::Resize(p, 50, 22);
  Settle(p);
  ExpectRowsShown(p, model, 23 - 20 + 1, 50);

  // A larger terminal shows the model at its top left.
  before = vpt::RawOutput(p).size();
  vpt::Resize(p, 100, 30);
  Settle(p);
  EXPECT_NE(vpt::RawOutput(p).find("\x1b[2J", before), std::string::npos);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(Steady(Trimmed(vpt::Row(p, row))), Steady(Trimmed(model[row - 1]))) << row;
  for (int row = 26; row <= 30; ++row)
    EXPECT_EQ(Trimmed(vpt::Row(p, row)), "") << row;
  EXPECT_TRUE(AtPrompt(p, MenuPrompt));

  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0);
  EXPECT_NE(vpt::RawOutput(p).find("the terminal was smaller than 80 x 25 (50 x 22)"),
            std::string::npos);
}

// ---- The end of a TTY session ----

// Setting the whole-screen window homes the cursor, so the form-feed glyph
// and the notice land at the top, not on the status bar.
TEST(SysopEnd, TtyNoticeLandsAtTheTopAndTheBarStays) {
  Bbs bbs;
  bbs.Files.Drop.Graphics = 0;
  ASSERT_TRUE(bbs.StartAtMenu()) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0);
  // The shell goes on below the screen, which scrolls the glyph's row up.
  EXPECT_EQ(Trimmed(vpt::Row(p, 1)).rfind(Notice + "Veriport v1.02.xT; Normal exit.", 0), 0u)
      << vpt::ScreenText(p);
  EXPECT_EQ(Trimmed(vpt::Row(p, 23)).rfind(BarLine1, 0), 0u) << vpt::ScreenText(p);
  EXPECT_EQ(Trimmed(vpt::Row(p, 23)).find("[Line: 1]"), 69u);
  EXPECT_EQ(Trimmed(vpt::Row(p, 24)).rfind("Security: 10  Time: ", 0), 0u) << vpt::ScreenText(p);
  EXPECT_EQ(Trimmed(vpt::Row(p, 25)), "");
  const std::string &raw = vpt::RawOutput(p);
  std::size_t notice = raw.rfind("Veriport v1.02.xT; Normal exit.");
  ASSERT_NE(notice, std::string::npos);
  EXPECT_EQ(raw.rfind("\x1b[1;1H\u2640", notice) != std::string::npos ||
                raw.rfind("\x1b[1;1H\x1b[0;36;40m\u2640", notice) != std::string::npos,
            true)
      << "the form-feed glyph at the top left";
  int col = 0, row = 0;
  vpt::CursorPos(p, col, row);
  EXPECT_EQ(row, 25) << "the shell goes on below the screen that stays";
}

// The exit notice at the top of the screen stays in sight on a terminal of
// any size: the last view keeps the top rows, and below the notice only the
// size report on standard error follows (an 80 x 25 TTY end keeps its bar,
// as TtyNoticeLandsAtTheTopAndTheBarStays shows).
TEST(SysopEnd, TheNoticeIsTheLastTextOnEverySize) {
  struct Case {
    int Columns, Rows;
    bool Ansi;
  } cases[] = {{80, 24, true}, {60, 20, true}, {80, 25, true}, {120, 40, true}, {80, 24, false}};
  const std::string notice = Notice + "Veriport v1.02.xT; Normal exit.";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + " x " + std::to_string(c.Rows) +
                 (c.Ansi ? " ANSI" : " TTY"));
    Bbs bbs;
    bbs.Files.Drop.Graphics = c.Ansi ? 1 : 0;
    vpt::RunOptions o;
    o.Columns = c.Columns;
    o.Rows = c.Rows;
    ASSERT_TRUE(bbs.StartAtMenu(o)) << vpt::ScreenText(bbs.P);
    vpt::PtyProgram *p = bbs.P;
    Press(p, "q");
    EXPECT_EQ(vpt::WaitExit(p), 0);
    int at = 0;
    for (int row = 1; row <= c.Rows && !at; ++row)
      if (Trimmed(vpt::Row(p, row))
              .rfind(notice.substr(0, static_cast<std::size_t>(c.Columns)), 0) == 0)
        at = row;
    EXPECT_NE(at, 0) << vpt::ScreenText(p);
    if (at == 0) continue;
    std::string after;
    for (int row = at + 1; row <= c.Rows; ++row)
      after += vpt::Row(p, row); // a wrapped line's blank at the edge counts
    after = Trimmed(after);
    std::string small = "Veriport: the terminal was smaller than 80 x 25 (" +
                        std::to_string(c.Columns) + " x " + std::to_string(c.Rows) +
                        "); the local screen did not fit in it.";
    EXPECT_EQ(after, c.Columns >= 80 && c.Rows >= 25 ? "" : small) << vpt::ScreenText(p);
  }
}

// ---- No terminal, and VERIPORT_CONSOLE ----

// The door started as a BBS may start it: standard output and standard
// error to `out`, standard input `in`, in a session of its own without a
// controlling terminal when `detach`. Its pid.
int SpawnDoor(const std::string &dir, int in, int out, bool detach,
              const std::vector<std::string> &env) {
  return vpt::Launch({vpt::BinPath("veriport"), {}, dir, env, in, out, detach});
}

int WaitDoor(int pid, std::chrono::milliseconds timeout = 10s) {
  auto until = Clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each notice as the screen shows it, "■ " first.
const std::string VersionNotice = Notice + "Veriport Verifier v1.02.xT\n";
const std::string NodeNotice = Notice + "No node number specified, Defaulting to Node 1.\n";

struct NoTerminalCase {
  const char *Name;
  bool Detach; // setsid: no controlling terminal
};

class NoTerminal : public ::testing::TestWithParam<NoTerminalCase> {};

// No mirror, no raw mode, no local key; the notices and a run-time error
// reach standard error as plain text.
TEST_P(NoTerminal, NoticesAndErrorsGoToStandardErrorAsPlainText) {
  Bbs bbs;
  bbs.WriteWithoutDropFile();
  std::string outPath = bbs.OutPath();
  int out = bbs.OpenOut();
  // Standard input a terminal, which is still not the door's.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(WaitDoor(SpawnDoor(bbs.Dir, slave, out, GetParam().Detach, {})), 2);
  close(out);
  char buf[64];
  EXPECT_LE(read(master, buf, sizeof buf), 0) << "nothing drawn on it";
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(vpt::CookedSettings(t)) << "raw mode without a terminal";
  close(slave);
  close(master);
  std::string text = vpt::ReadFile(outPath);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find(VersionNotice), std::string::npos) << text;
  EXPECT_NE(text.find(NodeNotice), std::string::npos) << text;
  EXPECT_NE(text.find("Runtime error 2: file not found: "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Sysop, NoTerminal,
                         ::testing::Values(NoTerminalCase{"StdoutAFile", false},
                                           NoTerminalCase{"NoControllingTerminal", true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A setsid'd door whose standard output is a pty: it is not the door's
// terminal, so nothing but plain notices reaches it.
TEST(SysopNoTerminal, DetachedDoorDrawsNothingOnAPtyItHolds) {
  Bbs bbs;
  bbs.WriteWithoutDropFile();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int pid = SpawnDoor(bbs.Dir, slave, slave, true, {});
  EXPECT_EQ(WaitDoor(pid), 2);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_TRUE(vpt::CookedSettings(t));
  close(slave);
  close(master);
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  EXPECT_NE(got.find("Runtime error 2: file not found: "), std::string::npos) << got;
}

// The whole session works without a terminal: a caller on COM2 uses the
// door while nothing but plain text reaches standard output.
TEST(SysopNoTerminal, RemoteSessionRunsWithStdoutAFile) {
  CallerLine line;
  Bbs bbs;
  bbs.Files.Drop.Port = "COM2";
  bbs.Files.Drop.Line = "38400 BAUD,N,8,1";
  vpt::WriteBbs(bbs.Dir, bbs.Files);
  std::string outPath = bbs.OutPath();
  int out = bbs.OpenOut();
  // Standard input a terminal someone types on: not the local keyboard.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::string com = "VERIPORT_COM2=" + line.Slave;
  int pid = SpawnDoor(bbs.Dir, slave, out, true, {com});
  close(out);
  ASSERT_TRUE(line.Sees("to Continue.", 0, 10s));
  line.Send("\r");
  ASSERT_TRUE(line.Sees(MenuPrompt, 0, 10s));
  std::size_t atMenu = line.Raw.size();
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_FALSE(line.Sees("Q", atMenu, 500ms)) << "a key from a terminal that is not the door's";
  line.Send("q");
  EXPECT_EQ(WaitDoor(pid), 0);
  close(slave);
  close(master);
  std::string text = vpt::ReadFile(outPath);
  EXPECT_EQ(text, VersionNotice + NodeNotice + Notice + "Modem Connection at COM2:38400,N81\n" +
                      Notice + "Veriport v1.02.xT; Normal exit.\n");
  EXPECT_NE(bbs.Log().find("Veriport v1.02.xT; Normal exit."), std::string::npos);
}

// A host that logs a door's standard error learns why the door ended, each
// notice in the form and the order the screen has them.
TEST(SysopNoTerminal, EveryEndSaysWhyOnStandardError) {
  struct Case {
    const char *What;
    const char *Drop; // the caller's line; "" for a local session
    std::string First;
    bool WithoutRenegadeDat;
    int Exit;
    std::string Says; // after the version and node notices
  } cases[] = {
      {"no such line", "/no/such/tty", "JOHN", false, 1,
       Notice + "Veriport v1.02.xT; FOSSIL driver not installed!\n" +
           "COM2 is VERIPORT_COM2=/no/such/tty: no such file\n"},
      {"the caller unknown", "", "NOBODY", false, 1,
       Notice + "Modem Connection at COM2:38400,N81\n" + Notice +
           "Veriport v1.02.xT; Terminal exit.\n" + Notice +
           "VPV Error; Caller not found in USERS.DAT.\n"},
      {"no RENEGADE.DAT", "", "JOHN", true, 1,
       Notice + "VPV Error; RENEGADE.DAT File Not Found.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    CallerLine line;
    Bbs bbs;
    bbs.Files.Drop.Port = "COM2";
    bbs.Files.Drop.Line = "38400 BAUD,N,8,1";
    bbs.Files.Drop.First = c.First;
    vpt::WriteBbs(bbs.Dir, bbs.Files);
    if (c.WithoutRenegadeDat) fs::remove(bbs.Dir + "/RENEGADE.DAT");
    int out = bbs.OpenOut();
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::string com = "VERIPORT_COM2=" + (*c.Drop ? std::string(c.Drop) : line.Slave);
    int pid = SpawnDoor(bbs.Dir, null, out, true, {com});
    close(out);
    close(null);
    if (!*c.Drop && !c.WithoutRenegadeDat) {
      ASSERT_TRUE(line.Sees("to Continue.", 0, 10s));
      line.Send("\r");
    }
    EXPECT_EQ(WaitDoor(pid), c.Exit);
    std::string says = c.Says;
    if (c.WithoutRenegadeDat) says += Notice + bbs.Dir + "/RENEGADE.DAT: file not found\n";
    EXPECT_EQ(vpt::ReadFile(bbs.OutPath()), VersionNotice + NodeNotice + says);
  }
}

// VERIPORT_CONSOLE makes another terminal the local screen and keyboard.
TEST(SysopConsole, ASecondTerminalIsTheScreenAndKeyboard) {
  std::string slaveName;
  vpt::PtyProgram *term = vpt::OpenTerminal(80, 25, slaveName);
  ASSERT_NE(term, nullptr);
  Bbs bbs;
  vpt::WriteBbs(bbs.Dir, bbs.Files);
  std::string outPath = bbs.OutPath();
  int out = bbs.OpenOut();
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::string console = "VERIPORT_CONSOLE=" + slaveName;
  int pid = SpawnDoor(bbs.Dir, null, out, true, {console});
  close(out);
  close(null);

  EXPECT_TRUE(WaitPrompt(term, PausePrompt)) << vpt::ScreenText(term);
  termios t{};
  ASSERT_EQ(tcgetattr(vpt::MasterFd(term), &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode on that terminal";
  Press(term, " ");
  EXPECT_TRUE(WaitPrompt(term, MenuPrompt, true)) << vpt::ScreenText(term);
  EXPECT_NE(vpt::ScreenText(term).find(BarLine1), std::string::npos);
  Press(term, "q");
  EXPECT_EQ(WaitDoor(pid), 0);
  Settle(term);
  EXPECT_NE(vpt::ScreenText(term).find(Notice + "Veriport v1.02.xT; Normal exit."),
            std::string::npos)
      << vpt::ScreenText(term);
  vpt::ExpectTerminalRestored(term);
  EXPECT_EQ(vpt::ReadFile(outPath), "") << "standard output is not the local screen";
  vpt::Stop(term);
}

TEST(SysopConsole, OneThatCannotBeOpenedIsOneLineAndNoTerminal) {
  Bbs bbs;
  bbs.WriteWithoutDropFile();
  std::string outPath = bbs.OutPath();
  int out = bbs.OpenOut();
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (const std::string &device : {bbs.Dir + "/no-such-tty", std::string("/dev/null")}) {
    SCOPED_TRACE(device);
    ASSERT_EQ(ftruncate(out, 0), 0);
    ASSERT_EQ(lseek(out, 0, SEEK_SET), 0);
    std::string console = "VERIPORT_CONSOLE=" + device;
    EXPECT_EQ(WaitDoor(SpawnDoor(bbs.Dir, null, out, false, {console})), 2);
    std::string text = vpt::ReadFile(outPath);
    EXPECT_EQ(Count(text, "VERIPORT_CONSOLE"), 1u) << text;
    EXPECT_EQ(text.rfind("Veriport: cannot use VERIPORT_CONSOLE=" + device + " (", 0), 0u) << text;
    EXPECT_NE(text.find(VersionNotice), std::string::npos) << text;
    EXPECT_NE(text.find("Runtime error 2: file not found: "), std::string::npos) << text;
  }
  close(out);
  close(null);
}

} // namespace

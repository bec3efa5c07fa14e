// The sysop's terminal as real terminals behave: one that stops reading,
// signals from outside, stops and continues. The door runs under a pty the
// test holds; its screen is read back through libvterm.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/door_driver.h"
#include "tests/support/bbs.h"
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
};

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
  vpt::Pump(p, 200ms);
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
    vpt::Pump(p, 200ms);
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

bool Eventually(const std::function<bool()> &ready, std::chrono::milliseconds timeout = 3s) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

TEST(SysopStop, CtrlZAtTheKeyboardIsAKey) {
  Bbs bbs;
  vpt::RunOptions o;
  o.JobControl = true;
  ASSERT_TRUE(bbs.StartAtMenu(o)) << vpt::ScreenText(bbs.P);
  vpt::PtyProgram *p = bbs.P;
  vpt::Type(p, "\x1a");
  vpt::Pump(p, 300ms);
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
  vpt::Pump(p, 100ms);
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

} // namespace

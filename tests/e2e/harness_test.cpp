// The pty driver and its emulated screen, proved on /bin/sh so that a fault
// in the harness is not mistaken for one in the door.
#include "tests/support/pty.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/screen_model.h"

namespace {

using namespace std::chrono_literals;

// Runs `script` under /bin/sh on a fresh pty.
vpt::PtyProgram *Shell(const std::string &script, vpt::RunOptions opts = {}) {
  opts.Program = "/bin/sh";
  opts.Args = {"-c", script};
  return vpt::Start(opts);
}

TEST(Harness, ColouredGlyphLandsInItsCells) {
  // Bright yellow on blue, a block glyph, then a reset back to defaults.
  auto *p = Shell("printf '\\033[1;33;44m\\342\\226\\240 hi\\033[0m plain\\n'; exit 3");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 3);

  std::string row = vpt::Row(p, 1);
  EXPECT_EQ(row.rfind("■ hi plain", 0), 0u) << row;
  // Trailing blanks are kept: 78 one-byte cells after the 3-byte glyph.
  EXPECT_EQ(row.size(), std::string("■").size() + 79);

  auto block = vpt::Cell(p, 1, 1);
  EXPECT_EQ(block.Glyph, "■");
  EXPECT_EQ(block.Fg, 14);
  EXPECT_EQ(block.Bg, 1);
  EXPECT_FALSE(block.Blink);
  auto h = vpt::Cell(p, 3, 1);
  EXPECT_EQ(h.Glyph, "h");
  EXPECT_EQ(h.Fg, 14);
  EXPECT_EQ(h.Bg, 1);
  auto plain = vpt::Cell(p, 6, 1);
  EXPECT_EQ(plain.Glyph, "p");
  EXPECT_EQ(plain.Fg, -1);
  EXPECT_EQ(plain.Bg, -1);
  auto empty = vpt::Cell(p, 40, 3);
  EXPECT_EQ(empty.Glyph, " ");
  EXPECT_EQ(empty.Fg, -1);

  // The printed line ended with LF; the pty turned it into CR LF.
  int col = 0, line = 0;
  vpt::CursorPos(p, col, line);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(line, 2);
  EXPECT_NE(vpt::RawOutput(p).find("\033[1;33;44m"), std::string::npos);
  vpt::Stop(p);
}

TEST(Harness, SgrColoursMapToPcNumbers) {
  struct Case {
    const char *Sgr;
    int Fg, Bg;
    bool Blink;
  };
  const Case cases[] = {
      {"30", 0, -1, false},    {"31", 4, -1, false},        {"32", 2, -1, false},
      {"33", 6, -1, false},    {"34", 1, -1, false},        {"35", 5, -1, false},
      {"36", 3, -1, false},    {"37", 7, -1, false},        {"1;30", 8, -1, false},
      {"1;31", 12, -1, false}, {"1;34", 9, -1, false},      {"1;37", 15, -1, false},
      {"91", 12, -1, false},   {"96", 11, -1, false},       {"1;93", 14, -1, false},
      {"41", -1, 4, false},    {"43", -1, 6, false},        {"46", -1, 3, false},
      {"47", -1, 7, false},    {"1;42", -1, 2, false},      {"5;32;45", 2, 5, true},
      {"1", -1, -1, false},    {"38;5;200", -2, -1, false},
  };
  std::string script = "printf '";
  for (const auto &c : cases)
    script += std::string("\\033[0;") + c.Sgr + "mX";
  script += "\\033[0m\\n'";
  auto *p = Shell(script);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(vpt::WaitExit(p), 0);
  int col = 1;
  for (const auto &c : cases) {
    auto cell = vpt::Cell(p, col++, 1);
    EXPECT_EQ(cell.Glyph, "X") << c.Sgr;
    EXPECT_EQ(cell.Fg, c.Fg) << c.Sgr;
    EXPECT_EQ(cell.Bg, c.Bg) << c.Sgr;
    EXPECT_EQ(cell.Blink, c.Blink) << c.Sgr;
  }
  vpt::Stop(p);
}

TEST(Harness, CursorAndPositionedText) {
  auto *p = Shell("printf '\\033[2J\\033[5;10HAB\\033[25;80HZ\\033[12;3H'; sleep 30");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(vpt::WaitForText(p, "AB"));
  // The last move may come in a later read than the text.
  int col = 0, row = 0;
  for (int i = 0; i < 100 && !(col == 3 && row == 12); ++i) {
    vpt::Pump(p, 20ms);
    vpt::CursorPos(p, col, row);
  }
  EXPECT_EQ(col, 3);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(vpt::Row(p, 5).substr(9, 2), "AB");
  EXPECT_EQ(vpt::Cell(p, 80, 25).Glyph, "Z");
  std::string screen = vpt::ScreenText(p);
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 24);
  EXPECT_EQ(vpt::WaitExit(p, 100ms), -1) << "sleep is still running";
  vpt::Stop(p);
}

TEST(Harness, TypedBytesReachTheProgram) {
  auto *p = Shell("read x; echo got$x; read y; echo second$y");
  ASSERT_NE(p, nullptr);
  vpt::Type(p, "abc\r");
  EXPECT_TRUE(vpt::WaitForText(p, "gotabc"));
  EXPECT_FALSE(vpt::WaitForText(p, "second", 200ms)) << "must wait for the second line";
  vpt::Type(p, "42\r");
  EXPECT_TRUE(vpt::WaitForText(p, "second42"));
  EXPECT_EQ(vpt::WaitExit(p), 0);
  vpt::Stop(p);
}

TEST(Harness, OutputWrittenJustBeforeExitIsDrained) {
  // Far more than one read's worth; the last lines must still arrive
  // although nobody waited for their text.
  auto *p = Shell("seq 1 3000; printf 'last line'");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  EXPECT_EQ(vpt::Row(p, 25).rfind("last line", 0), 0u) << vpt::ScreenText(p);
  EXPECT_EQ(vpt::Row(p, 24).rfind("3000 ", 0), 0u);
  EXPECT_NE(vpt::RawOutput(p).find("\r\n1500\r\n"), std::string::npos);
  vpt::Stop(p);

  // Ended before anyone pumped: everything is read after the exit.
  p = Shell("printf 'tail text'; exit 5");
  ASSERT_NE(p, nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(vpt::WaitExit(p), 5);
  EXPECT_EQ(vpt::Row(p, 1).rfind("tail text", 0), 0u);
  vpt::Stop(p);
}

TEST(Harness, SignalsAndTimeOuts) {
  auto *p = Shell("exec sleep 30");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p, 150ms), -1);
  EXPECT_GT(vpt::Pid(p), 0);
  vpt::Kill(p, SIGTERM);
  EXPECT_EQ(vpt::WaitExit(p), 128 + SIGTERM);
  vpt::Stop(p);

  // Stop on a running program kills and reaps it.
  p = Shell("exec sleep 30");
  ASSERT_NE(p, nullptr);
  int pid = vpt::Pid(p);
  vpt::Stop(p);
  EXPECT_NE(kill(pid, 0), 0) << "the child was left running";
}

TEST(Harness, WorkingDirectoryEnvironmentAndSize) {
  std::string dir = vpt::TempDir("harness");
  ASSERT_FALSE(dir.empty());
  vpt::RunOptions opts;
  opts.Cwd = dir;
  opts.Env = {"VPX=hello", "TERM=bogus-overridden"};
  opts.Columns = 100;
  opts.Rows = 30;
  auto *p = Shell("echo \"cwd=$(pwd)\"; echo \"env=$VPX $TERM\"; echo \"size=$(stty size)\"", opts);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  std::string screen = vpt::ScreenText(p);
  EXPECT_NE(screen.find("cwd=" + dir), std::string::npos) << screen;
  EXPECT_NE(screen.find("env=hello bogus-overridden"), std::string::npos) << screen;
  EXPECT_NE(screen.find("size=30 100"), std::string::npos) << screen;
  EXPECT_EQ(vpt::Row(p, 30).size(), 100u);
  vpt::Stop(p);

  // Without an override the terminal type is the emulator's.
  p = Shell("echo \"term=$TERM\"");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  EXPECT_EQ(vpt::Row(p, 1).rfind("term=xterm ", 0), 0u) << vpt::Row(p, 1);
  vpt::Stop(p);
  std::filesystem::remove_all(dir);
}

// Both ways of starting a program read an environment change alike: a
// bare NAME removes the variable, NAME=VALUE sets it, the rest is kept.
// env(1) prints the environment as it was handed over, entries that are
// no variable included.
TEST(Harness, OneEnvironmentRuleForPipesAndPtys) {
  setenv("VP_DROPPED", "was-here", 1);
  setenv("VP_KEPT", "kept", 1);
  setenv("VP_SET", "old", 1);
  const std::vector<std::string> changes = {"VP_DROPPED", "VP_SET=new"};
  const std::vector<std::string> want = {"VP_KEPT=kept", "VP_SET=new"};
  auto ours = [](const std::string &lines) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < lines.size()) {
      std::size_t end = lines.find_first_of("\r\n", at);
      if (end == std::string::npos) end = lines.size();
      std::string line = lines.substr(at, end - at);
      if (line.starts_with("VP_")) found.push_back(vpt::Trimmed(line));
      at = end + 1;
    }
    std::sort(found.begin(), found.end());
    return found;
  };

  EXPECT_EQ(ours(vpt::Run("/usr/bin/env", {}, "", changes).Output), want);

  vpt::RunOptions opts;
  opts.Program = "/usr/bin/env";
  opts.Env = changes;
  auto *p = vpt::Start(opts);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  EXPECT_EQ(ours(vpt::RawOutput(p)), want);
  vpt::Stop(p);
  unsetenv("VP_DROPPED");
  unsetenv("VP_KEPT");
  unsetenv("VP_SET");
}

TEST(Harness, MissingProgramReportsExecFailure) {
  vpt::RunOptions opts;
  opts.Program = vpt::BinPath("no-such-program");
  auto *p = vpt::Start(opts);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 127);
  EXPECT_NE(vpt::ScreenText(p).find("exec failed"), std::string::npos);
  vpt::Stop(p);
}

TEST(Harness, FilesRoundTripBinary) {
  std::string dir = vpt::TempDir("harness");
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.rfind("/tmp/vp-harness-", 0), 0u);
  std::string bytes("A\0B\r\n\xFE\x1A", 7);
  vpt::WriteFile(dir + "/SUB/FILE.DAT", bytes);
  EXPECT_EQ(vpt::ReadFile(dir + "/SUB/FILE.DAT"), bytes);
  vpt::WriteFile(dir + "/SUB/FILE.DAT", "x");
  EXPECT_EQ(vpt::ReadFile(dir + "/SUB/FILE.DAT"), "x") << "a rewrite truncates";
  EXPECT_EQ(vpt::ReadFile(dir + "/MISSING"), "");
  std::filesystem::remove_all(dir);
}

} // namespace

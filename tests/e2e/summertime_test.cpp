// Summer time starting or ending a few seconds into a session: the time
// left runs on without a jump, while the log's stamps follow local time.
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;

// "n/hh:mm:ss" of a POSIX TZ rule: the zero-based day of the year and the
// time of `when`, counted as if the local time were UTC.
std::string RuleTime(std::time_t when) {
  std::tm t = {};
  gmtime_r(&when, &t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%02d:%02d:%02d", t.tm_yday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

int SecondsOfDay(const std::string &logLine) {
  // "> Ddd Mmm 00 0000 @ hh:mm:ss  ..."
  return std::stoi(logLine.substr(20, 2)) * 3600 + std::stoi(logLine.substr(23, 2)) * 60 +
         std::stoi(logLine.substr(26, 2));
}

int MinutesShown(vpt::PtyProgram *p) {
  std::string screen = vpt::ScreenText(p);
  std::size_t at = screen.find("Time: ");
  if (at == std::string::npos) return -1000;
  return std::stoi(screen.substr(at + 6));
}

TEST(SummerTime, TimeLeftRunsOnAcrossTheChangeAndTheLogFollowsLocalTime) {
  struct Case {
    const char *What;
    int LogShift; // how far local time moves at the change
  } cases[] = {{"summer time ends", -3600}, {"summer time starts", 3600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // Standard time is UTC, summer time an hour ahead; the change comes 4 s
    // from now. Each rule's time is in the local time in force before it.
    std::time_t now = std::time(nullptr);
    std::string tz = c.LogShift < 0 ? "AAA0BBB-1,0/0," + RuleTime(now + 3600 + 4)
                                    : "AAA0BBB-1," + RuleTime(now + 4) + ",J365/23:59:59";
    std::string dir = vpt::TempDir("summertime");
    vpt::FixtureBbs bbs;
    vpt::FixtureUser john;
    john.RealName = "john smith";
    john.Phone = "555-0199";
    bbs.Users = {john};
    bbs.Drop.Minutes = 60;
    vpt::WriteBbs(dir, bbs);
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = dir;
    o.Env = {"TZ=" + tz};
    vpt::PtyProgram *p = vpt::Start(o);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);

    // Well past the change, and time for the status bar to be drawn again.
    while (std::time(nullptr) < now + 8)
      vpt::Pump(p, 100ms);
    vpt::Pump(p, 1500ms);
    int minutes = MinutesShown(p);
    EXPECT_TRUE(minutes == 59 || minutes == 60) << minutes << "\n" << vpt::ScreenText(p);

    Press(p, " ");
    ASSERT_TRUE(WaitPrompt(p, MenuPrompt, true)) << vpt::ScreenText(p);
    Press(p, "q");
    EXPECT_EQ(vpt::WaitExit(p), 0);
    vpt::Stop(p);

    std::vector<std::string> log = LogLines(vpt::ReadFile(dir + "/VERIPORT.LOG"));
    ASSERT_EQ(log.size(), 3u);
    ASSERT_TRUE(IsLogLine(log[2], "Veriport v1.02.xT; Normal exit.")) << log[2];
    int elapsed = (SecondsOfDay(log[2]) - SecondsOfDay(log[0]) - c.LogShift + 2 * 86400) % 86400;
    EXPECT_GE(elapsed, 4) << log[0] << "\n" << log[2];
    EXPECT_LE(elapsed, 60) << log[0] << "\n" << log[2];
  }
}

} // namespace

/*
 * Checks the process's clock, first running on real time and then as a fake that moves only when
 * told to. The two real-time tests assert that no fake is in use, so they have to run before the
 * table test, which calls UseFakeClock and never goes back. Local time, the steady clock and the
 * millisecond count are compared with each other, so the real-time tests hold whatever the hour.
 */
#include <cstdlib>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/clock.h"

namespace {

using vp::clock::DateTime;

// Runs before any test turns the process's clock fake.
TEST(ClockTest, RealSleepWaitsMilliseconds) {
  ASSERT_FALSE(vp::clock::FakeClockInUse());
  std::int64_t before = vp::clock::Millis();
  vp::clock::Sleep(30);
  std::int64_t slept = vp::clock::Millis() - before;
  // The lower bound is the promise Sleep makes; the upper one is loose so that a busy machine
  // still passes.
  EXPECT_GE(slept, 30);
  EXPECT_LT(slept, 1000);
  DateTime now = vp::clock::Now();
  EXPECT_GE(now.Year, 2020);
  EXPECT_GE(now.DayOfWeek, 0);
  EXPECT_LE(now.DayOfWeek, 6);
}

// Gives 0 to 86399 and drops the date, so differences between two results have to be taken modulo
// 86400.
int SecondOfDay(const DateTime &t) {
  return t.Hour * 3600 + t.Minute * 60 + t.Second;
}

// The zone's offset changing under a running program (as at a change of
// summer time) moves local time but not the steady clock.
TEST(ClockTest, SteadyNowIgnoresTheZoneChangingUnderIt) {
  ASSERT_FALSE(vp::clock::FakeClockInUse());
  setenv("TZ", "AAA0", 1);
  tzset();
  DateTime before = vp::clock::SteadyNow();
  // In a POSIX TZ string the sign counts westward, so -5 lies east of Greenwich.
  setenv("TZ", "BBB-5", 1); // five hours ahead
  tzset();
  DateTime steady = vp::clock::SteadyNow(), local = vp::clock::Now();
  unsetenv("TZ");
  tzset();
  // Adding a day before the modulo keeps the result positive over midnight: from 86399 to 0 gives
  // 1, not -86399.
  int ran = (SecondOfDay(steady) - SecondOfDay(before) + 86400) % 86400;
  EXPECT_LE(ran, 1);
  int shift = (SecondOfDay(local) - SecondOfDay(before) + 86400) % 86400;
  EXPECT_GE(shift, 5 * 3600);
  EXPECT_LE(shift, 5 * 3600 + 1);
}

TEST(ClockTest, FakeClockRollsDaysMonthsAndYears) {
  struct Case {
    const char *What;
    DateTime Start;
    std::int64_t Ms;
    DateTime Expected;
  } cases[] = {
      {"past midnight", {1996, 3, 5, 2, 23, 59, 58}, 2500, {1996, 3, 6, 3, 0, 0, 0}},
      {"within the second", {1996, 3, 5, 2, 14, 3, 9}, 999, {1996, 3, 5, 2, 14, 3, 9}},
      {"onto a leap day", {1996, 2, 28, 3, 23, 59, 59}, 1000, {1996, 2, 29, 4, 0, 0, 0}},
      {"off a leap day", {1996, 2, 29, 4, 12, 0, 0}, 12 * 3600 * 1000LL, {1996, 3, 1, 5, 0, 0, 0}},
      {"2100 has no leap day", {2100, 2, 28, 0, 23, 0, 0}, 3600 * 1000LL, {2100, 3, 1, 1, 0, 0, 0}},
      {"into a new year", {1999, 12, 31, 5, 23, 59, 59}, 1000, {2000, 1, 1, 6, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    vp::clock::UseFakeClock(c.Start);
    std::int64_t start = vp::clock::Millis();
    // Waits move the fake clock by exactly their length.
    std::int64_t left = c.Ms;
    while (left > 0) {
      unsigned step = left > 600000 ? 600000 : static_cast<unsigned>(left);
      // An odd remainder goes through Sleep and an even one through Advance, so both must move the
      // fake clock alike. The 999 ms case takes Sleep; twelve hours take 72 Advance steps of
      // 600000.
      if (left % 2)
        vp::clock::Sleep(step);
      else
        vp::clock::Advance(step);
      left -= step;
    }
    // The millisecond count keeps what Now cuts off: 23:59:58 plus 2500 ms reads as 0:00:00, with
    // 500 ms still counted here.
    EXPECT_EQ(vp::clock::Millis() - start, c.Ms) << c.What;
    DateTime t = vp::clock::Now();
    const DateTime &e = c.Expected;
    EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.DayOfWeek, t.Hour, t.Minute, t.Second}),
              (std::vector<int>{e.Year, e.Month, e.Day, e.DayOfWeek, e.Hour, e.Minute, e.Second}))
        << c.What;
  }
}

} // namespace

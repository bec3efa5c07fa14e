// Date, time and sleeping, real or fake.
#include <cerrno>
#include <ctime>

#include "platform/os/clock.h"
#include "platform/os/program.h"

namespace vp::clock {

namespace {

struct FakeClock {
  bool InUse = false;
  std::time_t Start = 0; // the start as a calendar count, see UseFakeClock
  std::int64_t Ms = 0;
};

FakeClock Fake;

struct SteadyAnchor {
  bool Set = false;
  std::time_t Local = 0; // local date and time counted as if it were UTC
  std::int64_t Ms = 0;
};

SteadyAnchor Anchor;

DateTime FromTm(const std::tm &t) {
  return DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday,
                  t.tm_hour,        t.tm_min,     t.tm_sec};
}

} // namespace

DateTime Now() {
  std::tm t = {};
  if (Fake.InUse) {
    // Counted as UTC so that a test's days do not depend on the machine's
    // time zone or its summer time.
    std::time_t s = Fake.Start + static_cast<std::time_t>(Fake.Ms / 1000);
    gmtime_r(&s, &t);
  } else {
    std::time_t s = std::time(nullptr);
    localtime_r(&s, &t);
  }
  return FromTm(t);
}

DateTime SteadyNow() {
  if (Fake.InUse) return Now();
  if (!Anchor.Set) {
    std::time_t s = std::time(nullptr);
    std::tm t = {};
    localtime_r(&s, &t);
    Anchor.Local = timegm(&t);
    Anchor.Ms = Millis();
    Anchor.Set = true;
  }
  std::time_t s = Anchor.Local + static_cast<std::time_t>((Millis() - Anchor.Ms) / 1000);
  std::tm t = {};
  gmtime_r(&s, &t);
  return FromTm(t);
}

std::int64_t Millis() {
  if (Fake.InUse) return Fake.Ms;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Sleep(unsigned ms) {
  if (Fake.InUse) {
    Advance(ms);
    return;
  }
  timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR)
    program::CheckSignals();
}

void UseFakeClock(const DateTime &start) {
  std::tm t = {};
  t.tm_year = start.Year - 1900;
  t.tm_mon = start.Month - 1;
  t.tm_mday = start.Day;
  t.tm_hour = start.Hour;
  t.tm_min = start.Minute;
  t.tm_sec = start.Second;
  Fake.Start = timegm(&t);
  Fake.Ms = 0;
  Fake.InUse = true;
}

void Advance(unsigned ms) {
  Fake.Ms += ms;
}

bool FakeClockInUse() {
  return Fake.InUse;
}

} // namespace vp::clock

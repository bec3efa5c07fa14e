// Date, time and waiting.
//
// In-process tests replace the clock with a fake one that only moves when
// the program waits, so a wait of seconds costs nothing and is exact.
#ifndef VERIPORT_PLATFORM_CLOCK_H
#define VERIPORT_PLATFORM_CLOCK_H

#include <cstdint>

namespace vp::clock {

struct DateTime {
  int Year;      // e.g. 1996
  int Month;     // 1 to 12
  int Day;       // 1 to 31
  int DayOfWeek; // 0 Sunday to 6 Saturday
  int Hour, Minute, Second;
};

// Local date and time.
DateTime Now();

// The local date and time of the first call, run on by the monotonic
// clock: it never jumps when summer time starts or ends, or when the
// system clock is set. With the fake clock it is Now().
DateTime SteadyNow();

// Milliseconds of a monotonic clock (the fake clock's while it is in use).
std::int64_t Millis();

// Sleeps `ms` milliseconds (the fake clock just advances).
void Sleep(unsigned ms);

// Tests: from now on the clock is fake, starting at the given local time;
// only Sleep and Advance move it.
void UseFakeClock(const DateTime &start);
void Advance(unsigned ms);
bool FakeClockInUse();

} // namespace vp::clock

#endif

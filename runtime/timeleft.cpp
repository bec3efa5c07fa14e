// The seconds clock behind every wait and the time left of the call.
#include "platform/os/clock.h"
#include "runtime/sessioninfo.h"

namespace vp {

std::int32_t DaysSince1990(int year, int month, int day) {
  // Days from the civil date to 1 January 1970, then shifted to 1990.
  int y = month <= 2 ? year - 1 : year;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days1970 = static_cast<long>(era) * 146097 + doe - 719468;
  constexpr long Days1970To1990 = 7305;
  return static_cast<std::int32_t>(days1970 - Days1970To1990);
}

std::int32_t ClockSeconds() {
  // The calendar count of local time would jump an hour at each change of
  // summer time; only the log's stamps follow local time.
  clock::DateTime now = clock::SteadyNow();
  std::int64_t d = DaysSince1990(now.Year, now.Month, now.Day);
  std::int64_t s = (d - 1) * 86400 + now.Hour * 3600 + now.Minute * 60 + now.Second;
  // Past 2058 the 32-bit counter wraps.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(s));
}

std::int32_t SecondsSince(std::int32_t mark) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ClockSeconds()) -
                                   static_cast<std::uint32_t>(mark));
}

std::int32_t SecondsLeft() {
  std::uint32_t left = static_cast<std::uint32_t>(Session.TimeLimit) * 60u +
                       static_cast<std::uint32_t>(Session.StartSeconds) -
                       static_cast<std::uint32_t>(ClockSeconds());
  return static_cast<std::int32_t>(left);
}

std::int16_t MinutesLeft() {
  return static_cast<std::int16_t>(SecondsLeft() / 60);
}

} // namespace vp

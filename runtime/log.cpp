// VERIPORT.LOG: one time-stamped line per event, on disk when LogLine
// returns.
#include <cstdio>

#include "platform/files/files.h"
#include "platform/os/clock.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {
const char *const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

String LogStamp(int year, int month, int day, int dayOfWeek, int hour, int minute, int second) {
  const char *dayName = dayOfWeek >= 0 && dayOfWeek < 7 ? DayNames[dayOfWeek] : "???";
  const char *monthName = month >= 1 && month <= 12 ? MonthNames[month - 1] : "???";
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s %s %02d %d @ %02d:%02d:%02d", dayName, monthName, day,
                        year, hour, minute, second);
  return String(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void LogLine(std::string_view text) {
  LogLine({}, text);
}

void LogLine(std::string_view own, std::string_view outside) {
  std::string_view text = outside;
  std::size_t room = own.size() < 255 ? 255 - own.size() : 0;
  if (own.size() > 255) own = own.substr(0, 255);
  if (text.size() > room) text = text.substr(0, room);
  clock::DateTime now = clock::Now();
  String stamp =
      LogStamp(now.Year, now.Month, now.Day, now.DayOfWeek, now.Hour, now.Minute, now.Second);
  // The stamp and the text together may pass 255 characters; the line is
  // written whole rather than cut.
  char line[2 + 255 + 2 + 2 * 255];
  std::size_t n = 0;
  auto put = [&](std::string_view s) {
    for (char c : s)
      line[n++] = c;
  };
  put("> ");
  put(stamp.View());
  put("  ");
  put(own);
  // A caller's or a file's control bytes would act on the terminal of a
  // sysop who reads the log with tail -f: ESC is written ^[, DEL ^?.
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      line[n++] = '^';
      line[n++] = static_cast<char>(b ^ 0x40);
    } else {
      line[n++] = c;
    }
  }
  dos::AppendLine(Session.LogFileName.View(), std::string_view(line, n));
}

} // namespace vp

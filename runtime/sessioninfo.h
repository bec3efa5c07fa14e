// The session record: what the door knows about the caller and the line,
// its one way out, the log and the seconds clock.
#ifndef VERIPORT_RUNTIME_SESSIONINFO_H
#define VERIPORT_RUNTIME_SESSIONINFO_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

enum ExitReason : std::uint8_t {
  ReasonNormal = 0,
  ReasonOther = 1, // any other end with a non-zero exit code
  ReasonNoDriver = 2,
  ReasonCarrierLost = 4,
};

struct SessionInfo {
  // Caller and line, from the drop file.
  Text<255> FirstName;
  Text<255> LastName;
  Text<35> FullName;
  Text<25> CityName;
  std::int16_t ComPort = 0; // 1 = COM1
  std::uint16_t CurrentBaud = 0;
  std::uint16_t DropFileBaud = 0;
  char Parity = 'N';
  std::int16_t DataBits = 8;
  std::int16_t StopBits = 1;
  bool LocalSession = false;
  std::uint16_t UserFlags = 0; // bit 2 page pausing, bit 3 ANSI
  std::uint16_t SecurityLevel = 0;
  std::int16_t PageLength = 24;
  std::uint16_t TimeLimit = 0;
  std::int32_t StartSeconds = 0;
  std::uint8_t LineNumber = 1;
  // From a DOOR32.SYS: the name to find in USERS.DAT (empty: FirstName and
  // LastName), and the line the host handed over as a line setting
  // ("telnet-fd:5") with the sysop's words for it (empty: none).
  Text<255> AliasName;
  Text<40> HandedLine;
  Text<80> HandedName;

  // Runtime bookkeeping.
  ExitReason EndReason = ReasonOther;
  std::uint8_t NormalExitCode = 0;
  std::uint8_t ErrorExitCode = 1;
  Text<30> VersionText;
  Text<255> LogFileName;
  Text<255> DropFilePath; // DORINFO1.DEF, or a DOOR32.SYS (any letter case)
};

constexpr std::uint16_t FlagPagePause = 4;
constexpr std::uint16_t FlagAnsi = 8;

// The one session of the program.
extern SessionInfo Session;

inline bool AnsiOn() {
  return (Session.UserFlags & FlagAnsi) != 0;
}

// Ends the program through the exit hook. Never returns.
[[noreturn]] void ExitDoor(ExitReason reason);
// Appends "> Tue Mar 05 1996 @ 14:03:09  text" and CR LF to the log. The
// text's control bytes (C0 and DEL) can only have come from outside (a
// caller, a file, the modem) and are written in caret form (^[ for ESC).
void LogLine(std::string_view text);
// The same after `own`, the program's own text, written as it is.
void LogLine(std::string_view own, std::string_view outside);

std::int32_t ClockSeconds();
std::int32_t SecondsSince(std::int32_t mark);
std::int32_t SecondsLeft();
std::int16_t MinutesLeft();

// The log line's date and time texts, on their own for tests.
String LogStamp(int year, int month, int day, int dayOfWeek, int hour, int minute, int second);
// Days since 1 January 1990 (0 on that day), for ClockSeconds.
std::int32_t DaysSince1990(int year, int month, int day);

} // namespace vp

#endif

// VERIPORT.CFG: the door's settings.
#ifndef VERIPORT_DOOR_CONFIG_H
#define VERIPORT_DOOR_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

// The letter of a level that is not configured.
constexpr char NoLevel = '@';
constexpr unsigned MaxLevelPasswords = 255;
// The door's exit code when VERIPORT.CFG is missing.
constexpr int ExitConfigMissing = 9;

struct LevelPasswordEntry {
  char Letter = 0;
  Text<20> Password; // upper-cased
};

struct DoorConfig {
  Text<36> SystemName;
  Text<36> SysopName;
  Text<255> InitString;
  Text<255> DialString;
  bool AllowLongDistance = false;
  Text<255> LongDistancePrefix;
  Text<255> LongDistanceSuffix;
  bool AllowTollCalls = false;
  bool HangUpAll = false;
  Text<255> RenegadeDir;
  Text<79> BadNumberFile;
  Text<79> CalledFile;
  Text<79> BadNameFile;
  Text<79> PhoneControlFile;
  char CallbackLevel = 0;
  char Code10Level = 0;
  char Code25Level = 0;
  Text<60> PasswordPrompt;
  Text<60> CodePrompt;
  Text<60> ContinuePrompt;
  Text<60> PauseText;
  // Entries 1 to LevelPasswordCount in the order of the LEVEL lines;
  // entry 0 is never used.
  LevelPasswordEntry LevelPasswords[MaxLevelPasswords + 1];
  std::uint8_t LevelPasswordCount = 0;
};

// VERIPORT.CFG, read once at start.
extern DoorConfig TheConfig;

// The keys in the order a line is tested, for the sysop's documents to be
// checked against.
std::size_t ConfigKeyCount();
std::string_view ConfigKeyName(std::size_t i);
// True when the last line of the key `name` held a longer value than its
// setting holds, so the setting has it cut.
bool ConfigValueCut(std::string_view name);

// Reads the file into TheConfig, without a log line and without ending the
// program; false (TheConfig then holds the defaults) when it cannot be
// opened.
bool ReadConfigFile(std::string_view fileName);

// Reads the file into TheConfig and logs the start-up line.
// Ends the program with exit code 9 when the file cannot be opened and
// with 1 when it gives no CBVLEVEL.
void LoadConfig(std::string_view fileName);

} // namespace vp

#endif

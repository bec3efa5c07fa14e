#include "door/config.h"

#include <iterator>

#include "door/helpers.h"
#include "door/version.h"
#include "platform/files/files.h"
#include "platform/os/program.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace vp {

DoorConfig TheConfig;

namespace {

// How a key's value is taken from its line.
enum class KeyKind {
  Text,      // everything after the first '=', or the whole line without one
  Flag,      // the key alone turns the setting; what follows does not count
  Letter,    // one character at a fixed position, upper-cased
  LevelLine, // one more entry of the level passwords
};

// A setting takes the value its key's kind gave it; an empty value is a
// flag not given. True when the value was longer than the setting holds
// and was cut.
using Setter = bool (*)(DoorConfig &, std::string_view);

template <auto Field> bool SetText(DoorConfig &c, std::string_view v) {
  c.*Field = v;
  return (c.*Field).Size() < v.size();
}
template <auto Field, bool Given> bool SetFlag(DoorConfig &c, std::string_view v) {
  c.*Field = v.empty() ? !Given : Given;
  return false;
}
template <auto Field> bool SetLetter(DoorConfig &c, std::string_view v) {
  c.*Field = v[0];
  return false;
}

// A LEVEL line: letter at position 7, password from position 9 on. A line
// too short for its letter, or one past the table's end, adds nothing.
bool AddLevelPassword(DoorConfig &c, std::string_view line) {
  if (line.size() < 7 || c.LevelPasswordCount >= MaxLevelPasswords) return false;
  LevelPasswordEntry &e = c.LevelPasswords[++c.LevelPasswordCount];
  e.Letter = UpCaseChar(line[6]);
  e.Password = UpCaseText(line.size() > 8 ? line.substr(8) : std::string_view{}).View();
  return false;
}

struct ConfigKey {
  std::string_view Name;
  KeyKind Kind;
  unsigned LetterPosition; // 1-based, for the letter keys
  Setter Set;
  std::string_view Default; // the value without the line
};

using C = DoorConfig;

// Tested in this order; no key is a prefix of another.
constexpr ConfigKey Keys[] = {
    {"SYSTEMNAME", KeyKind::Text, 0, SetText<&C::SystemName>, ""},
    {"SYSOPNAME", KeyKind::Text, 0, SetText<&C::SysopName>, "@"},
    {"INITSTRING", KeyKind::Text, 0, SetText<&C::InitString>, "ATZ"},
    {"DIALSTRING", KeyKind::Text, 0, SetText<&C::DialString>, "ATDT"},
    {"LOCALONLY", KeyKind::Flag, 0, SetFlag<&C::AllowLongDistance, false>, ""},
    {"LDPREFIX", KeyKind::Text, 0, SetText<&C::LongDistancePrefix>, ""},
    {"LDSUFFIX", KeyKind::Text, 0, SetText<&C::LongDistanceSuffix>, ""},
    {"NOTOLLCALLS", KeyKind::Flag, 0, SetFlag<&C::AllowTollCalls, false>, ""},
    {"HANGUPALL", KeyKind::Flag, 0, SetFlag<&C::HangUpAll, true>, ""},
    {"RENEGADEDIR", KeyKind::Text, 0, SetText<&C::RenegadeDir>, ""},
    {"BADFILE", KeyKind::Text, 0, SetText<&C::BadNumberFile>, ""},
    {"CALLEDFILE", KeyKind::Text, 0, SetText<&C::CalledFile>, ""},
    {"BADNAMEFILE", KeyKind::Text, 0, SetText<&C::BadNameFile>, ""},
    {"PHONECTL", KeyKind::Text, 0, SetText<&C::PhoneControlFile>, ""},
    {"CBVLEVEL", KeyKind::Letter, 10, SetLetter<&C::CallbackLevel>, "@"},
    {"10LEVEL", KeyKind::Letter, 9, SetLetter<&C::Code10Level>, "@"},
    {"25LEVEL", KeyKind::Letter, 9, SetLetter<&C::Code25Level>, "@"},
    {"PWDPROMPT", KeyKind::Text, 0, SetText<&C::PasswordPrompt>, ""},
    {"CODEPROMPT", KeyKind::Text, 0, SetText<&C::CodePrompt>, ""},
    {"CONTPROMPT", KeyKind::Text, 0, SetText<&C::ContinuePrompt>,
     "|14* |12Continue with Callback (Y/n) ?"},
    {"PAUSEPROMPT", KeyKind::Text, 0, SetText<&C::PauseText>, "|03Press Any key to Continue."},
    {"LEVEL", KeyKind::LevelLine, 0, AddLevelPassword, ""},
};

// Which keys' last lines held a value longer than the setting.
bool Cut[std::size(Keys)] = {};

void ApplyLine(std::string_view line) {
  String upper = UpCaseText(line);
  for (std::size_t i = 0; i < std::size(Keys); ++i) {
    const ConfigKey &key = Keys[i];
    if (!upper.View().starts_with(key.Name)) continue;
    switch (key.Kind) {
    case KeyKind::Text: {
      std::size_t eq = line.find('=');
      std::string_view value = eq == std::string_view::npos ? line : line.substr(eq + 1);
      Cut[i] = key.Set(TheConfig, value);
      break;
    }
    case KeyKind::Letter:
      // Too short to hold the letter: the setting stays as it was.
      if (line.size() >= key.LetterPosition)
        key.Set(TheConfig, upper.View().substr(key.LetterPosition - 1, 1));
      break;
    case KeyKind::Flag:
    case KeyKind::LevelLine:
      key.Set(TheConfig, line);
      break;
    }
    return;
  }
}

// No level passwords; every other key as if its line were not there.
void SetDefaults() {
  TheConfig = DoorConfig{};
  for (std::size_t i = 0; i < std::size(Keys); ++i) {
    if (Keys[i].Kind != KeyKind::LevelLine) Keys[i].Set(TheConfig, Keys[i].Default);
    Cut[i] = false;
  }
}

} // namespace

std::size_t ConfigKeyCount() {
  return std::size(Keys);
}
std::string_view ConfigKeyName(std::size_t i) {
  return Keys[i].Name;
}
bool ConfigValueCut(std::string_view name) {
  for (std::size_t i = 0; i < std::size(Keys); ++i)
    if (Keys[i].Name == name) return Cut[i];
  return false;
}

bool ReadConfigFile(std::string_view fileName) {
  SetDefaults();
  dos::TextReader file;
  if (!dos::OpenText(file, fileName)) return false;
  // The end test follows each line, so an empty file still gives one
  // (empty) line.
  String line;
  do {
    dos::ReadLine(file, line);
    ApplyLine(line.View());
    Output.PauseText = TheConfig.PauseText;
  } while (!dos::TextEof(file));
  dos::CloseText(file);
  return true;
}

void LoadConfig(std::string_view fileName) {
  String startup("Veriport v");
  startup += VersionText;
  startup += "; Startup.";
  LogLine(startup.View());

  if (!ReadConfigFile(fileName)) {
    String notice("Config file \"");
    notice += fileName;
    notice += "\" Not Found.";
    ShowNotice(notice.View());
    program::Halt(ExitConfigMissing);
  }

  if (TheConfig.CallbackLevel == NoLevel) {
    ShowNotice("CBVLEVEL NOT Defined! Add the Line \"CBVLevel=?\" To your VERIPORT.CFG File!");
    ShowNotice("Where ? is the Level (B Through Z, as Level A is RG's New User Settings.");
    program::Halt(program::ExitError);
  }
}

} // namespace vp

#include "door/config.h"

#include <iterator>

#include "door/helpers.h"
#include "door/version.h"
#include "platform/files.h"
#include "platform/program.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace vp {

DoorConfig TheConfig;

namespace {

enum class KeyKind { Text, Flag, Letter, LevelLine };

enum class Field {
  SystemName,
  SysopName,
  InitString,
  DialString,
  LocalOnly,
  LdPrefix,
  LdSuffix,
  NoTollCalls,
  HangUpAll,
  RenegadeDir,
  BadFile,
  CalledFile,
  BadNameFile,
  PhoneCtl,
  CbvLevel,
  Code10Level,
  Code25Level,
  PwdPrompt,
  CodePrompt,
  ContPrompt,
  PausePrompt,
  Level,
};

struct ConfigKey {
  std::string_view Name;
  KeyKind Kind;
  Field Target;
  unsigned LetterPosition; // 1-based, for the letter keys
};

// Tested in this order; no key is a prefix of another.
constexpr ConfigKey Keys[] = {
    {"SYSTEMNAME", KeyKind::Text, Field::SystemName, 0},
    {"SYSOPNAME", KeyKind::Text, Field::SysopName, 0},
    {"INITSTRING", KeyKind::Text, Field::InitString, 0},
    {"DIALSTRING", KeyKind::Text, Field::DialString, 0},
    {"LOCALONLY", KeyKind::Flag, Field::LocalOnly, 0},
    {"LDPREFIX", KeyKind::Text, Field::LdPrefix, 0},
    {"LDSUFFIX", KeyKind::Text, Field::LdSuffix, 0},
    {"NOTOLLCALLS", KeyKind::Flag, Field::NoTollCalls, 0},
    {"HANGUPALL", KeyKind::Flag, Field::HangUpAll, 0},
    {"RENEGADEDIR", KeyKind::Text, Field::RenegadeDir, 0},
    {"BADFILE", KeyKind::Text, Field::BadFile, 0},
    {"CALLEDFILE", KeyKind::Text, Field::CalledFile, 0},
    {"BADNAMEFILE", KeyKind::Text, Field::BadNameFile, 0},
    {"PHONECTL", KeyKind::Text, Field::PhoneCtl, 0},
    {"CBVLEVEL", KeyKind::Letter, Field::CbvLevel, 10},
    {"10LEVEL", KeyKind::Letter, Field::Code10Level, 9},
    {"25LEVEL", KeyKind::Letter, Field::Code25Level, 9},
    {"PWDPROMPT", KeyKind::Text, Field::PwdPrompt, 0},
    {"CODEPROMPT", KeyKind::Text, Field::CodePrompt, 0},
    {"CONTPROMPT", KeyKind::Text, Field::ContPrompt, 0},
    {"PAUSEPROMPT", KeyKind::Text, Field::PausePrompt, 0},
    {"LEVEL", KeyKind::LevelLine, Field::Level, 7},
};

// Everything after the line's first '=', or the whole line without one.
std::string_view TextValue(std::string_view line) {
  std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

void StoreText(Field f, std::string_view v) {
  DoorConfig &c = TheConfig;
  switch (f) {
  case Field::SystemName:
    c.SystemName = v;
    break;
  case Field::SysopName:
    c.SysopName = v;
    break;
  case Field::InitString:
    c.InitString = v;
    break;
  case Field::DialString:
    c.DialString = v;
    break;
  case Field::LdPrefix:
    c.LongDistancePrefix = v;
    break;
  case Field::LdSuffix:
    c.LongDistanceSuffix = v;
    break;
  case Field::RenegadeDir:
    c.RenegadeDir = v;
    break;
  case Field::BadFile:
    c.BadNumberFile = v;
    break;
  case Field::CalledFile:
    c.CalledFile = v;
    break;
  case Field::BadNameFile:
    c.BadNameFile = v;
    break;
  case Field::PhoneCtl:
    c.PhoneControlFile = v;
    break;
  case Field::PwdPrompt:
    c.PasswordPrompt = v;
    break;
  case Field::CodePrompt:
    c.CodePrompt = v;
    break;
  case Field::ContPrompt:
    c.ContinuePrompt = v;
    break;
  case Field::PausePrompt:
    c.PauseText = v;
    break;
  default:
    break;
  }
}

void StoreFlag(Field f) {
  switch (f) {
  case Field::LocalOnly:
    TheConfig.AllowLongDistance = false;
    break;
  case Field::NoTollCalls:
    TheConfig.AllowTollCalls = false;
    break;
  case Field::HangUpAll:
    TheConfig.HangUpAll = true;
    break;
  default:
    break;
  }
}

void StoreLetter(Field f, char letter) {
  switch (f) {
  case Field::CbvLevel:
    TheConfig.CallbackLevel = letter;
    break;
  case Field::Code10Level:
    TheConfig.Code10Level = letter;
    break;
  case Field::Code25Level:
    TheConfig.Code25Level = letter;
    break;
  default:
    break;
  }
}

// A LEVEL line: letter at position 7, password from position 9 on. A line
// too short for its letter, or one past the table's end, adds nothing.
void AddLevelPassword(std::string_view line) {
  if (line.size() < 7 || TheConfig.LevelPasswordCount >= MaxLevelPasswords) return;
  LevelPasswordEntry &e = TheConfig.LevelPasswords[++TheConfig.LevelPasswordCount];
  e.Letter = UpCaseChar(line[6]);
  e.Password = UpCaseText(line.size() > 8 ? line.substr(8) : std::string_view{}).View();
}

void ApplyLine(std::string_view line) {
  String upper = UpCaseText(line);
  for (const ConfigKey &key : Keys) {
    if (!upper.View().starts_with(key.Name)) continue;
    switch (key.Kind) {
    case KeyKind::Text:
      StoreText(key.Target, TextValue(line));
      break;
    case KeyKind::Flag:
      StoreFlag(key.Target);
      break;
    case KeyKind::Letter:
      // Too short to hold the letter: the setting stays as it was.
      if (line.size() >= key.LetterPosition)
        StoreLetter(key.Target, UpCaseChar(line[key.LetterPosition - 1]));
      break;
    case KeyKind::LevelLine:
      AddLevelPassword(line);
      break;
    }
    return;
  }
}

void SetDefaults() {
  DoorConfig &c = TheConfig;
  c.SystemName.Clear();
  c.SysopName = "@";
  c.AllowLongDistance = true;
  c.HangUpAll = false;
  c.AllowTollCalls = true;
  c.LongDistancePrefix.Clear();
  c.LongDistanceSuffix.Clear();
  c.DialString = "ATDT";
  c.InitString = "ATZ";
  c.CallbackLevel = c.Code10Level = c.Code25Level = NoLevel;
  for (LevelPasswordEntry &e : c.LevelPasswords)
    e = LevelPasswordEntry{};
  c.LevelPasswordCount = 0;
}

} // namespace

std::size_t ConfigKeyCount() {
  return std::size(Keys);
}
std::string_view ConfigKeyName(std::size_t i) {
  return Keys[i].Name;
}

void LoadConfig(std::string_view fileName) {
  String startup("Veriport v");
  startup += VersionText;
  startup += "; Startup.";
  LogLine(startup.View());

  SetDefaults();

  dos::TextReader file;
  if (!dos::OpenText(file, fileName)) {
    String notice("Config file \"");
    notice += fileName;
    notice += "\" Not Found.";
    ShowNotice(notice.View());
    program::Halt(ExitConfigMissing);
  }

  TheConfig.PauseText = "|03Press Any key to Continue.";
  TheConfig.ContinuePrompt = "|14* |12Continue with Callback (Y/n) ?";

  // The end test follows each line, so an empty file still gives one
  // (empty) line.
  String line;
  do {
    dos::ReadLine(file, line);
    ApplyLine(line.View());
    Input.PauseText = TheConfig.PauseText;
  } while (!dos::TextEof(file));

  dos::CloseText(file);

  if (TheConfig.CallbackLevel == NoLevel) {
    ShowNotice("CBVLEVEL NOT Defined! Add the Line \"CBVLevel=?\" To your VERIPORT.CFG File!");
    ShowNotice("Where ? is the Level (B Through Z, as Level A is RG's New User Settings.");
    program::Halt(program::ExitError);
  }
}

} // namespace vp

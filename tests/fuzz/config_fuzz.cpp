// VERIPORT.CFG: the input is the file. Every line is also applied to a plain
// table of the 22 keys; the door's settings must come out the same, and a
// file that leaves CBVLEVEL unset must end the program with 1.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/config.h"
#include "door/state.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"

namespace {

enum Kind { TextKey, FlagKey, LetterKey, LevelKey };

// The table drives both the reading of a line in Apply and the comparisons in One, so a new key
// needs a row here and a slot at the same index in the texts array.
struct Key {
  std::string_view Name;
  Kind What;
  unsigned Width; // characters kept of a text; letter position of a letter
};

// In the order in which a line is tested.
constexpr Key Keys[] = {
    {"SYSTEMNAME", TextKey, 36},   {"SYSOPNAME", TextKey, 36},  {"INITSTRING", TextKey, 255},
    {"DIALSTRING", TextKey, 255},  {"LOCALONLY", FlagKey, 0},   {"LDPREFIX", TextKey, 255},
    {"LDSUFFIX", TextKey, 255},    {"NOTOLLCALLS", FlagKey, 0}, {"HANGUPALL", FlagKey, 0},
    {"RENEGADEDIR", TextKey, 255}, {"BADFILE", TextKey, 79},    {"CALLEDFILE", TextKey, 79},
    {"BADNAMEFILE", TextKey, 79},  {"PHONECTL", TextKey, 79},   {"CBVLEVEL", LetterKey, 10},
    {"10LEVEL", LetterKey, 9},     {"25LEVEL", LetterKey, 9},   {"PWDPROMPT", TextKey, 60},
    {"CODEPROMPT", TextKey, 60},   {"CONTPROMPT", TextKey, 60}, {"PAUSEPROMPT", TextKey, 60},
    {"LEVEL", LevelKey, 7},
};
constexpr std::size_t KeyCount = sizeof Keys / sizeof Keys[0];

// Gives KeyCount for an unknown name, which is one past the last element of the arrays indexed
// with it, so callers must pass a name that is in the table.
constexpr std::size_t KeyIndex(std::string_view name) {
  for (std::size_t i = 0; i < KeyCount; ++i)
    if (Keys[i].Name == name) return i;
  return KeyCount;
}
constexpr std::size_t LocalOnly = KeyIndex("LOCALONLY"), NoTollCalls = KeyIndex("NOTOLLCALLS"),
                      HangUpAll = KeyIndex("HANGUPALL"), CbvLevel = KeyIndex("CBVLEVEL");

struct Expected {
  std::string Text[KeyCount]; // text keys; letters as one character
  bool Flag[KeyCount] = {};
  // Letter and password of each LEVEL line in file order, duplicates included.
  std::vector<std::pair<char, std::string>> Levels;
};

// Starts from the defaults and applies the lines in file order, so a later line for the same key
// replaces the earlier value, while LEVEL lines add up.
Expected Apply(std::string_view bytes) {
  Expected e;
  constexpr auto at = KeyIndex;
  e.Text[at("SYSOPNAME")] = "@";
  e.Text[at("INITSTRING")] = "ATZ";
  e.Text[at("DIALSTRING")] = "ATDT";
  e.Text[at("CONTPROMPT")] = "|14* |12Continue with Callback (Y/n) ?";
  e.Text[at("PAUSEPROMPT")] = "|03Press Any key to Continue.";
  // "@" stands for a level that was not set; One relies on this for CBVLEVEL, and a line
  // "CBVLEVEL=@" therefore counts as unset too.
  e.Text[at("CBVLEVEL")] = e.Text[at("10LEVEL")] = e.Text[at("25LEVEL")] = "@";

  for (const std::string &line : vpf::TextLines(bytes)) {
    // Keys and letters are taken from the upper-cased copy, while text values come from the line
    // itself and keep their case.
    std::string upper = vpf::UpCase(line);
    for (std::size_t k = 0; k < KeyCount; ++k) {
      const Key &key = Keys[k];
      // Only the beginning of the line has to match, so "LOCALONLY=NO" matches LOCALONLY as well.
      if (upper.compare(0, key.Name.size(), key.Name) != 0) continue;
      if (key.What == TextKey) {
        std::size_t eq = line.find('=');
        // Without a "=" the whole line, key included, becomes the value: "SYSOPNAME" alone gives
        // the name "SYSOPNAME". Blanks after the "=" are kept and count towards the width.
        e.Text[k] = (eq == std::string::npos ? line : line.substr(eq + 1)).substr(0, key.Width);
      } else if (key.What == FlagKey) {
        // What follows the key is ignored, and no line can clear the flag again.
        e.Flag[k] = true;
      } else if (key.What == LetterKey) {
        // Width counts from 1: in "cbvlevel=a" the 10th character is the letter, giving "A". A
        // line too short to reach it leaves the earlier value.
        if (line.size() >= key.Width) e.Text[k] = upper.substr(key.Width - 1, 1);
      } else if (line.size() >= 7 && e.Levels.size() < 255) {
        // "level=a,secret" gives letter A and password "SECRET": the 8th character is skipped
        // unseen and at most 20 characters follow. A line of 7 or 8 characters has an empty
        // password, and entries past the 255th are dropped.
        e.Levels.emplace_back(upper[6], line.size() > 8 ? upper.substr(8, 20) : std::string());
      }
      break;
    }
  }
  return e;
}

void One(std::string_view bytes) {
  using vp::TheConfig;
  vpf::SessionScreen();
  // These globals outlive a run, so each input must start from fresh values or settings of the
  // previous one would show up in the comparison.
  vp::Session = vp::SessionInfo{};
  vp::Session.LogFileName = "/dev/null";
  TheConfig = vp::DoorConfig{};
  // Differs from the default pause prompt, so a loader that forgets to hand its prompt over is
  // noticed even when the file has no PAUSEPROMPT.
  vp::Output.PauseText = "Press ENTER to continue.";

  Expected e = Apply(bytes);
  int code = 0;
  bool returned = vpf::Run([] { vp::LoadConfig(vpf::InputPath()); }, code);
  std::string_view cbv = e.Text[CbvLevel];
  if (!returned) {
    // Ending is accepted only with code 1 and no CBVLEVEL; the check after this block covers the
    // opposite case, so neither outcome can stand in for the other.
    VPF_CHECK(code == 1 && cbv == "@", "configuration ended the program with %d (CBVLEVEL %s)",
              code, std::string(cbv).c_str());
    return;
  }
  VPF_CHECK(cbv != "@", "no CBVLEVEL, yet the program went on");

  // Paired with Keys by index; the empty slots belong to the flag keys and LEVEL, which are
  // compared separately below.
  const std::string_view texts[KeyCount] = {
      TheConfig.SystemName.View(),
      TheConfig.SysopName.View(),
      TheConfig.InitString.View(),
      TheConfig.DialString.View(),
      {},
      TheConfig.LongDistancePrefix.View(),
      TheConfig.LongDistanceSuffix.View(),
      {},
      {},
      TheConfig.RenegadeDir.View(),
      TheConfig.BadNumberFile.View(),
      TheConfig.CalledFile.View(),
      TheConfig.BadNameFile.View(),
      TheConfig.PhoneControlFile.View(),
      std::string_view(&TheConfig.CallbackLevel, 1),
      std::string_view(&TheConfig.Code10Level, 1),
      std::string_view(&TheConfig.Code25Level, 1),
      TheConfig.PasswordPrompt.View(),
      TheConfig.CodePrompt.View(),
      TheConfig.ContinuePrompt.View(),
      TheConfig.PauseText.View(),
      {},
  };
  for (std::size_t k = 0; k < KeyCount; ++k)
    if (Keys[k].What == TextKey || Keys[k].What == LetterKey)
      VPF_CHECK(texts[k] == e.Text[k], "%s is \"%.*s\", expected \"%s\"", Keys[k].Name.data(),
                static_cast<int>(texts[k].size()), texts[k].data(), e.Text[k].c_str());
  // The first two settings hold the opposite of their key: LOCALONLY in the file must leave
  // AllowLongDistance false.
  VPF_CHECK(TheConfig.AllowLongDistance == !e.Flag[LocalOnly], "LOCALONLY");
  VPF_CHECK(TheConfig.AllowTollCalls == !e.Flag[NoTollCalls], "NOTOLLCALLS");
  VPF_CHECK(TheConfig.HangUpAll == e.Flag[HangUpAll], "HANGUPALL");
  VPF_CHECK(vp::Output.PauseText.View() == TheConfig.PauseText.View(),
            "pause prompt not taken over");

  VPF_CHECK(TheConfig.LevelPasswordCount == e.Levels.size(), "%u LEVEL entries, expected %zu",
            TheConfig.LevelPasswordCount, e.Levels.size());
  for (std::size_t i = 0; i < e.Levels.size(); ++i) {
    // The door's entries count from 1, so the first LEVEL line is found in entry 1.
    const vp::LevelPasswordEntry &entry = TheConfig.LevelPasswords[i + 1];
    VPF_CHECK(entry.Letter == e.Levels[i].first && entry.Password.View() == e.Levels[i].second,
              "LEVEL entry %zu", i + 1);
  }
  // The upper bound is included because of that counting from 1.
  for (std::size_t i = e.Levels.size() + 1; i <= vp::MaxLevelPasswords; ++i)
    VPF_CHECK(TheConfig.LevelPasswords[i].Letter == 0 &&
                  TheConfig.LevelPasswords[i].Password.Empty(),
              "LEVEL entry %zu filled beyond the count", i);
}

} // namespace

const vpf::Target vpf::TheTarget = {"config", "VERIPORT.CFG", nullptr, One};

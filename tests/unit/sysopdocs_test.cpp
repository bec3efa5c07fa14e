// The sysop guide's key table, the sample VERIPORT.CFG and the door's own
// key table must tell the same story: a sysop copies the sample and trusts
// the guide.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/config.h"
#include "door/state.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/support/config_fixture.h"
#include "tests/support/pty.h"

namespace {

using vp::TheConfig;

const std::string DocDir = std::string(VERIPORT_SOURCE_DIR) + "/doc";

// Key and Example hold the text inside the backquotes. Default keeps the whole cell, because
// DefaultValue() has to tell a quoted value from a word such as "off".
struct Row {
  std::string Key, Default, Example;
};

std::string Trim(const std::string &s) {
  std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  // A cell of nothing but spaces has no first non-space, and the early result keeps npos out of
  // the substr() arithmetic.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A table cell split on the '|' that Markdown does not escape; "\|" is a
// pipe code's '|'.
std::vector<std::string> Cells(const std::string &line) {
  std::vector<std::string> cells;
  std::string cell;
  // Starting at 1 skips the row's opening bar. A cell is stored when its closing bar is met, so "|
  // A | x\|y |" gives "A" and "x|y", and text after the last bar is dropped.
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      // The bar after the backslash has been taken already; without this step the next round would
      // see it as the end of the cell.
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The text of the first `code span` of a cell, or "" when there is none.
std::string CodeSpan(const std::string &cell, bool *found = nullptr) {
  std::size_t b = cell.find('`');
  // Without an opening backquote the end is npos too, so a single test of e covers both a missing
  // and an unclosed span.
  std::size_t e = b == std::string::npos ? b : cell.find('`', b + 1);
  // An empty result is ambiguous, so the flag tells an empty span from no span at all.
  if (found) *found = e != std::string::npos;
  return e == std::string::npos ? std::string() : cell.substr(b + 1, e - b - 1);
}

std::vector<Row> GuideKeyTable() {
  std::string guide = vpt::ReadFile(DocDir + "/SYSOP.md");
  std::size_t at = guide.find("| Key | Meaning | Default | Example |");
  EXPECT_NE(at, std::string::npos) << "no key table in the guide";
  std::vector<Row> rows;
  if (at == std::string::npos) return rows;
  // The inner find ends the header line and the outer one the rule line below it; one more
  // character is the start of the first key row.
  at = guide.find('\n', guide.find('\n', at) + 1) + 1; // past the rule line
  while (at < guide.size() && guide[at] == '|') {
    std::size_t end = guide.find('\n', at);
    std::vector<std::string> cells = Cells(guide.substr(at, end - at));
    EXPECT_EQ(cells.size(), 4u) << guide.substr(at, end - at);
    // A row with the wrong number of cells is reported above and left out, so the cells are not
    // indexed past their end.
    if (cells.size() == 4) rows.push_back({CodeSpan(cells[0]), cells[2], CodeSpan(cells[3])});
    at = end + 1;
  }
  return rows;
}

// The kind decides how an example or a default from the guide is turned into the text that a
// reading gives.
enum class Kind { Text, Flag, Letter, Level };

// What the door made of each key, as one text: a flag "on" when its line
// was read, a letter as itself ('@' unset), LEVEL as "letter,password".
struct Reading {
  Kind What;
  std::function<std::string()> Value;
};

const std::map<std::string, Reading> &Readings() {
  // The map is built once, but its functions read TheConfig when called, so the same map serves
  // after each load. LOCALONLY and NOTOLLCALLS are reversed because their lines switch a
  // permission off: the key is "on" when the permission is false.
  static const std::map<std::string, Reading> readings = {
      {"SYSTEMNAME", {Kind::Text, [] { return std::string(TheConfig.SystemName.View()); }}},
      {"SYSOPNAME", {Kind::Text, [] { return std::string(TheConfig.SysopName.View()); }}},
      {"INITSTRING", {Kind::Text, [] { return std::string(TheConfig.InitString.View()); }}},
      {"DIALSTRING", {Kind::Text, [] { return std::string(TheConfig.DialString.View()); }}},
      {"LOCALONLY",
       {Kind::Flag, [] { return std::string(TheConfig.AllowLongDistance ? "off" : "on"); }}},
      {"LDPREFIX", {Kind::Text, [] { return std::string(TheConfig.LongDistancePrefix.View()); }}},
      {"LDSUFFIX", {Kind::Text, [] { return std::string(TheConfig.LongDistanceSuffix.View()); }}},
      {"NOTOLLCALLS",
       {Kind::Flag, [] { return std::string(TheConfig.AllowTollCalls ? "off" : "on"); }}},
      {"HANGUPALL", {Kind::Flag, [] { return std::string(TheConfig.HangUpAll ? "on" : "off"); }}},
      {"RENEGADEDIR", {Kind::Text, [] { return std::string(TheConfig.RenegadeDir.View()); }}},
      {"BADFILE", {Kind::Text, [] { return std::string(TheConfig.BadNumberFile.View()); }}},
      {"CALLEDFILE", {Kind::Text, [] { return std::string(TheConfig.CalledFile.View()); }}},
      {"BADNAMEFILE", {Kind::Text, [] { return std::string(TheConfig.BadNameFile.View()); }}},
      {"PHONECTL", {Kind::Text, [] { return std::string(TheConfig.PhoneControlFile.View()); }}},
      {"CBVLEVEL", {Kind::Letter, [] { return std::string(1, TheConfig.CallbackLevel); }}},
      {"10LEVEL", {Kind::Letter, [] { return std::string(1, TheConfig.Code10Level); }}},
      {"25LEVEL", {Kind::Letter, [] { return std::string(1, TheConfig.Code25Level); }}},
      {"PWDPROMPT", {Kind::Text, [] { return std::string(TheConfig.PasswordPrompt.View()); }}},
      {"CODEPROMPT", {Kind::Text, [] { return std::string(TheConfig.CodePrompt.View()); }}},
      {"CONTPROMPT", {Kind::Text, [] { return std::string(TheConfig.ContinuePrompt.View()); }}},
      {"PAUSEPROMPT", {Kind::Text, [] { return std::string(TheConfig.PauseText.View()); }}},
      {"LEVEL",
       {Kind::Level,
        [] {
          // The first password entry is at index 1, and it is read only when the count says there
          // is one.
          if (TheConfig.LevelPasswordCount == 0) return std::string();
          const vp::LevelPasswordEntry &e = TheConfig.LevelPasswords[1];
          return std::string(1, e.Letter) + "," + std::string(e.Password.View());
        }}},
  };
  return readings;
}

// What the guide's example line says the door reads from it.
std::string ExampleValue(Kind kind, const std::string &example) {
  std::size_t eq = example.find('=');
  // The split is at the first '=', so a value may itself contain that character.
  std::string value = eq == std::string::npos ? std::string() : example.substr(eq + 1);
  switch (kind) {
  case Kind::Flag:
    // A flag's line counts by being there, so nothing after the key matters.
    return "on";
  case Kind::Letter:
    return value.substr(0, 1);
  case Kind::Level:
    // The expected text is put in capitals, for example "c,abc" becomes "C,ABC", because the door
    // is expected to hold the letter and password that way. Subtracting 32 turns 'a' (97) into 'A'
    // (65).
    for (char &c : value)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return value;
  default:
    return value;
  }
}

// What the guide's default column says the door holds without the line:
// a `value`, or words ("empty", "off", "not used", ...).
std::string DefaultValue(Kind kind, const std::string &cell) {
  bool quoted = false;
  std::string value = CodeSpan(cell, &quoted);
  // A quoted default is taken literally, even an empty one; the words used in other cells are not
  // compared, and the kind alone gives the value.
  if (quoted) return value;
  switch (kind) {
  case Kind::Flag:
    return "off";
  case Kind::Letter:
    return "@";
  default:
    return "";
  }
}

class SysopDocs : public vpt::ConfigFixture {};

TEST_F(SysopDocs, GuideTableHasTheDoorsKeysInItsOrder) {
  std::vector<Row> rows = GuideKeyTable();
  std::vector<std::string> guide, door;
  for (const Row &r : rows)
    guide.push_back(r.Key);
  for (std::size_t i = 0; i < vp::ConfigKeyCount(); ++i)
    door.push_back(std::string(vp::ConfigKeyName(i)));
  // Comparing the whole lists catches a missing key, an extra one and a different order alike.
  EXPECT_EQ(guide, door);
  // The tests below look keys up in this map, so a key added to the door needs a reading here as
  // well.
  for (const std::string &key : door)
    EXPECT_TRUE(Readings().count(key)) << key << " has no reading in this test";
}

TEST_F(SysopDocs, SampleHoldsEveryExampleAndLoadsAsDocumented) {
  std::string sample = vpt::ReadFile(DocDir + "/VERIPORT.CFG.sample");
  ASSERT_FALSE(sample.empty());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < sample.size();) {
    std::size_t end = sample.find('\n', at);
    // The last line may lack a line feed; the end of the text then serves as its end, and the step
    // past it stops the loop.
    if (end == std::string::npos) end = sample.size();
    std::string line = sample.substr(at, end - at);
    // The examples from the guide carry no CR, so one left on the line would make the comparison
    // fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  // A whole line has to match, so an example inside a longer line or behind a ';' does not count.
  auto has = [&](const std::string &line) {
    for (const std::string &l : lines)
      if (l == line) return true;
    return false;
  };

  // The sample as shipped: the flags are there, turned off by a ';'.
  Load(sample);
  std::string flagsOn = sample;
  for (const Row &r : GuideKeyTable()) {
    SCOPED_TRACE(r.Key);
    auto reading = Readings().find(r.Key);
    // A fatal check, because the iterator is used right after it. It also lets the second loop use
    // at() for the same keys without a missing one throwing.
    ASSERT_NE(reading, Readings().end());
    if (reading->second.What == Kind::Flag) {
      EXPECT_TRUE(has(";" + r.Example)) << "the sample lacks ;" << r.Example;
      EXPECT_EQ(reading->second.Value(), "off");
      // The leading line feed ties the match to the start of a line. The position found is that of
      // the line feed, so erasing one character after it removes just the ';' and turns "\n;KEY"
      // into "\nKEY".
      std::size_t at = flagsOn.find("\n;" + r.Example);
      if (at != std::string::npos) flagsOn.erase(at + 1, 1);
    } else {
      EXPECT_TRUE(has(r.Example)) << "the sample lacks " << r.Example;
      EXPECT_EQ(reading->second.Value(), ExampleValue(reading->second.What, r.Example));
    }
  }

  // The same with the ';' taken off the flags: each does what it says.
  vp::TheConfig = vp::DoorConfig{};
  Load(flagsOn);
  for (const Row &r : GuideKeyTable()) {
    const Reading &reading = Readings().at(r.Key);
    EXPECT_EQ(reading.Value(), ExampleValue(reading.What, r.Example)) << r.Key;
  }
}

TEST_F(SysopDocs, GuideDefaultsAreTheDoorsDefaults) {
  // CBVLEVEL is the one line given, so the other readings show what the door holds when their
  // lines are absent.
  Load("CBVLEVEL=B\r\n");
  for (const Row &r : GuideKeyTable()) {
    const Reading &reading = Readings().at(r.Key);
    if (r.Key == "CBVLEVEL") continue; // required: without it the door ends
    EXPECT_EQ(reading.Value(), DefaultValue(reading.What, r.Default))
        << r.Key << ", the guide says: " << r.Default;
  }
}

} // namespace

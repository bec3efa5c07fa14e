// Caller screening against the sysop's four files, in a local session in a
// scratch directory: the verdict, the number to dial, the log lines and how
// many pause prompts the caller had to answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "door/screening.h"
#include "door/state.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"
#include "tests/support/pty.h"

namespace {

// A row names what differs from the plain case: the caller BOB, no file
// configured, long distance allowed without prefix or suffix, the call
// allowed and local, no pause and nothing logged.
struct Case {
  // Becomes the last part of the test's name, as in Files/Screening.Verdict/bad_prefix, so each
  // row needs its own, made only of letters, digits and underscores.
  const char *Name;
  // nullopt: not configured
  std::optional<std::string> BadNumbers{}, BadNames{}, Called{}, Rules{};
  std::string User = "BOB";
  std::string Number;
  // Inverted when applied: true sets AllowLongDistance to false.
  bool LocalOnly = false;
  std::string Prefix{}, Suffix{};
  bool Allowed = true;
  // Has no useful default: a refused row must give it too. The refused long-distance row has the
  // prefix "1-" yet expects plain 713-555-1234, so prefix and suffix belong to allowed calls only.
  std::string Dial;
  bool LongDistance = false;
  // Counted as keys used up out of the ten the test pushes, so a row cannot expect more than ten.
  int Pauses = 0;
  std::string Log{}; // the texts of the log lines, each followed by '\n'
};

// Designated initializers must follow the field order of Case. Rows with several files pin the
// order of screening: in first_refusal_reads_no_later_file all four files are set, but the bad
// number match ends it with one pause and no "# " line. The Ctrl-Z row splits its literal after
// \x1a because a hex escape would otherwise swallow the digit 1 that follows.
const Case Cases[] = {
    {.Name = "nothing_configured", .Number = "713-555-1234", .Dial = "713-555-1234"},
    {.Name = "bad_prefix",
     .BadNumbers = "1-900\r\n",
     .Number = "1-900-555-1212",
     .Allowed = false,
     .Dial = "1-900-555-1212",
     .Pauses = 1,
     .Log = "Opened Bad Number File.\nNMBR=1-900-555-1212\nNoway toggled to TRUE\n"},
    {.Name = "bad_prefix_not_inside",
     .BadNumbers = "1-900\r\n",
     .Number = "11-900-555-1212",
     .Dial = "11-900-555-1212",
     .Log = "Opened Bad Number File.\nNMBR=11-900-555-1212\n"},
    {.Name = "bad_prefix_with_blank",
     .BadNumbers = "1-900 \r\n",
     .Number = "1-900-555-1212",
     .Dial = "1-900-555-1212",
     .Log = "Opened Bad Number File.\nNMBR=1-900-555-1212\n"},
    {.Name = "bad_line_longer_than_number",
     .BadNumbers = "555-1234-99\r\n",
     .Number = "555-1234",
     .Dial = "555-1234",
     .Log = "Opened Bad Number File.\nNMBR=555-1234\n"},
    {.Name = "empty_bad_line_matches_nothing",
     .BadNumbers = "\r\n\r\n",
     .Number = "555-1234",
     .Dial = "555-1234",
     .Log = "Opened Bad Number File.\nNMBR=555-1234\n"},
    {.Name = "bad_name_any_case",
     .BadNames = "bob smith\r\n",
     .User = "BOB SMITH",
     .Number = "555-1234",
     .Allowed = false,
     .Dial = "555-1234",
     .Pauses = 1},
    {.Name = "bad_name_trailing_blank",
     .BadNames = "bob smith \r\n",
     .User = "BOB SMITH",
     .Number = "555-1234",
     .Dial = "555-1234"},
    {.Name = "called_exact",
     .Called = "555-1234\r\n",
     .Number = "555-1234",
     .Allowed = false,
     .Dial = "555-1234",
     .Pauses = 1},
    {.Name = "called_trailing_blank_still_costs_pause",
     .Called = "555-1234 \r\n",
     .Number = "555-1234",
     .Dial = "555-1234",
     .Pauses = 1},
    {.Name = "rule_strips_prefix",
     .Rules = "555-/\r\n",
     .Number = "555-1234",
     .Dial = "1234",
     .Log = "# 1234\n"},
    {.Name = "rule_misses_is_long_distance",
     .Rules = "555-/\r\n",
     .Number = "713-555-1234",
     .Prefix = "1-",
     .Dial = "1-713-555-1234",
     .LongDistance = true,
     .Pauses = 1,
     .Log = "# 713-555-1234\n"},
    {.Name = "rule_replacement",
     .Rules = "713-/\r\n281-/1-281-\r\n",
     .Number = "281-555-1234",
     .Dial = "1-281-555-1234",
     .Log = "# 1-281-555-1234\n"},
    {.Name = "comments_only_long_distance",
     .Rules = "; local rules\r\n;555-/\r\n",
     .Number = "555-1234",
     .Dial = "555-1234",
     .LongDistance = true,
     .Pauses = 1,
     .Log = "# 555-1234\n"},
    {.Name = "empty_rules_file_matches_all",
     .Rules = "",
     .Number = "555-1234",
     .Dial = "555-1234",
     .Log = "# 555-1234\n"},
    {.Name = "local_only_refuses_long_distance",
     .Rules = "555-/\r\n",
     .Number = "713-555-1234",
     .LocalOnly = true,
     .Prefix = "1-",
     .Allowed = false,
     .Dial = "713-555-1234",
     .LongDistance = true,
     .Pauses = 1},
    {.Name = "suffix_too",
     .Rules = "555-/\r\n",
     .Number = "713-555-1234",
     .Prefix = "9,",
     .Suffix = "#",
     .Dial = "9,713-555-1234#",
     .LongDistance = true,
     .Pauses = 1,
     .Log = "# 713-555-1234\n"},
    {.Name = "missing_file_is_skipped",
     .BadNumbers = "",
     .Number = "1-900-555-1212",
     .Dial = "1-900-555-1212"},
    {.Name = "bad_prefix_blank_at_that_place",
     .BadNumbers = "1-900 \r\n",
     .Number = "1-900 555-1212",
     .Allowed = false,
     .Dial = "1-900 555-1212",
     .Pauses = 1,
     .Log = "Opened Bad Number File.\nNMBR=1-900 555-1212\nNoway toggled to TRUE\n"},
    {.Name = "bad_file_ends_at_ctrl_z",
     .BadNumbers = "555-0000\r\n\x1a"
                   "1-900\r\n",
     .Number = "1-900-555-1212",
     .Dial = "1-900-555-1212",
     .Log = "Opened Bad Number File.\nNMBR=1-900-555-1212\n"},
    // A line is read as 255 characters; the rest of it is no line of its own.
    {.Name = "overlong_line_tail_skipped",
     .BadNumbers = std::string(300, '7') + "\r\n",
     .Number = std::string(45, '7'),
     .Dial = std::string(45, '7'),
     .Log = "Opened Bad Number File.\nNMBR=" + std::string(45, '7') + "\n"},
    {.Name = "first_refusal_reads_no_later_file",
     .BadNumbers = "555-\r\n",
     .BadNames = "bob\r\n",
     .Called = "555-1234\r\n",
     .Rules = "",
     .Number = "555-1234",
     .Allowed = false,
     .Dial = "555-1234",
     .Pauses = 1,
     .Log = "Opened Bad Number File.\nNMBR=555-1234\nNoway toggled to TRUE\n"},
    {.Name = "called_without_the_number_costs_pause",
     .Called = "555-9999\r\n555-12345\r\n",
     .Number = "555-1234",
     .Dial = "555-1234",
     .Pauses = 1},
    {.Name = "rule_713_empty_replacement",
     .Rules = "713-/\r\n",
     .Number = "713-555-1234",
     .Prefix = "1-",
     .Dial = "555-1234",
     .Log = "# 555-1234\n"},
    {.Name = "empty_line_takes_what_no_earlier_rule_did",
     .Rules = "713-/\r\n\r\n281-/1-281-\r\n",
     .Number = "281-555-1234",
     .Prefix = "1-",
     .Dial = "281-555-1234",
     .Log = "# 281-555-1234\n"},
    {.Name = "local_only_passes_local_number",
     .Rules = "555-/\r\n",
     .Number = "555-1234",
     .LocalOnly = true,
     .Prefix = "1-",
     .Dial = "1234",
     .Log = "# 1234\n"},
};

// Gives each row its own directory and freshly assigned session and configuration, since both are
// globals that outlive a test. Inside this namespace Screening means the fixture; the verdict type
// has to be written vp::Screening.
class Screening : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    // The comma expression makes a void or any other result into a bool, and the function-local
    // static runs Init once per process rather than once per row.
    static bool once = (vp::console::Init(), true);
    (void)once;
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vp-screening-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The configured files and the log have relative names, so the working directory decides where
    // they are found. A failure here also keeps the test body from running.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Keys left by an earlier row would be counted as unused ones and falsify the number of
    // pauses.
    vp::keyboard::FlushTypeAhead();
    vp::Session = vp::SessionInfo{};
    vp::Session.LocalSession = true;
    vp::Session.LogFileName = "VERIPORT.LOG";
    vp::ResetOutput();
    vp::ResetAnsi();
    vp::ResetInput();
    // Clears the file names of the previous row; Configure sets only those the current row has.
    vp::TheConfig = vp::DoorConfig{};
  }
  void TearDown() override {
    // Leaves the directory before it is deleted, so that the process does not stay in one that no
    // longer exists.
    ASSERT_EQ(chdir("/"), 0);
    std::system(("rm -rf " + dir_).c_str());
  }
  // Configures one file; "" as content of BadNumbers means configured but
  // absent.
  template <unsigned N>
  void Configure(vp::Text<N> &field, const std::optional<std::string> &content, const char *name,
                 bool absentWhenEmpty = false) {
    // The field keeps its default, which stands for a file that is not configured.
    if (!content) return;
    field = name;
    // Only BadNumbers asks for absentWhenEmpty. For the rules, "" creates a real file of no bytes,
    // which is another case: every number then passes as local, as empty_rules_file_matches_all
    // expects.
    if (!(absentWhenEmpty && content->empty())) vpt::WriteFile(name, *content);
  }
  std::string dir_;
};

// Runs one row: configure, queue the keys, screen the caller, then compare the verdict, the keys
// used and the log.
TEST_P(Screening, Verdict) {
  const Case &c = GetParam();
  Configure(vp::TheConfig.BadNumberFile, c.BadNumbers, "BAD.TXT", true);
  Configure(vp::TheConfig.BadNameFile, c.BadNames, "BADNAMES.TXT");
  Configure(vp::TheConfig.CalledFile, c.Called, "CALLED.TXT");
  Configure(vp::TheConfig.PhoneControlFile, c.Rules, "PHONE.CTL");
  vp::TheConfig.AllowLongDistance = !c.LocalOnly;
  vp::TheConfig.LongDistancePrefix = c.Prefix;
  vp::TheConfig.LongDistanceSuffix = c.Suffix;

  // With output stopped, printed texts take no keys, so each pause prompt
  // takes exactly one of these.
  vp::Output.OutputStopped = true;
  // Ten is more than any row expects to use, so a surplus pause shows up as a wrong count. The
  // keys must be queued before the call, because the prompts read them during it.
  std::string keys(10, 'x');
  vp::keyboard::PushKeys(reinterpret_cast<const std::uint8_t *>(keys.data()), keys.size());
  vp::Screening screened = vp::ScreenCaller(c.User, c.Number);
  // What is still queued was not taken by a prompt: 9 left means 10 - 9 = 1 pause.
  int left = 0;
  while (vp::keyboard::KeyPressed()) {
    vp::keyboard::ReadKey();
    ++left;
  }

  EXPECT_EQ(screened.Noway, !c.Allowed);
  EXPECT_EQ(std::string(screened.Dial.View()), c.Dial);
  EXPECT_EQ(screened.LongDistance, c.LongDistance);
  EXPECT_EQ(10 - left, c.Pauses);

  // Reduces the log to its texts, since the time stamps differ from run to run. With an empty log
  // the loop does not run and texts stays empty.
  std::string log = vpt::ReadFile("VERIPORT.LOG"), texts;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    // Without this stop, npos + 2 would wrap round to 1 and the loop would start over.
    ASSERT_NE(end, std::string::npos);
    // Demands at least one character behind the 30 of the stamp and keeps the length below from
    // wrapping.
    ASSERT_GT(end, at + 30);
    // For a first line with the text "# 1234", at is 0 and end is 36, so 6 characters are taken
    // from position 30 and the next line starts at 38.
    texts += log.substr(at + 30, end - at - 30) + "\n"; // "> Tue Mar 05 1996 @ 14:03:09  "
    at = end + 2;
  }
  EXPECT_EQ(texts, c.Log);
}

INSTANTIATE_TEST_SUITE_P(Files, Screening, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.Name); });

// The first slash divides a rule; later ones belong to the replacement. Without a slash the whole
// line is the replacement and the prefix is empty.
TEST(ScreeningRules, ParseRule) {
  vp::String prefix, replacement;
  // A semicolon makes the line a comment even when it stands behind a complete rule.
  EXPECT_FALSE(vp::ParseRule("555-/ ; local", prefix, replacement));
  ASSERT_TRUE(vp::ParseRule("281-/1-281-/x", prefix, replacement));
  EXPECT_EQ(std::string(prefix.View()), "281-");
  EXPECT_EQ(std::string(replacement.View()), "1-281-/x");
  // Both strings still hold the previous rule, so the empty prefix expected next also shows that
  // old contents are overwritten.
  ASSERT_TRUE(vp::ParseRule("9,", prefix, replacement));
  EXPECT_EQ(std::string(prefix.View()), "");
  EXPECT_EQ(std::string(replacement.View()), "9,");
}

} // namespace

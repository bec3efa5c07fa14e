// Caller screening against the sysop's four files, in a local session in a
// scratch directory: the verdict, the number to dial, the log lines and how
// many pause prompts the caller had to answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "door/screening.h"
#include "door/state.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Case {
  const char *Name;
  std::optional<std::string> BadNumbers, BadNames, Called, Rules; // nullopt: not configured
  std::string User, Number;
  bool LocalOnly;
  std::string Prefix, Suffix;
  bool Allowed;
  std::string Dial;
  bool LongDistance;
  int Pauses;
  std::string Log; // the texts of the log lines, each followed by '\n'
};

const Case Cases[] = {
    {"nothing_configured",
     {},
     {},
     {},
     {},
     "BOB",
     "713-555-1234",
     false,
     "",
     "",
     true,
     "713-555-1234",
     false,
     0,
     ""},
    {"bad_prefix",
     "1-900\r\n",
     {},
     {},
     {},
     "BOB",
     "1-900-555-1212",
     false,
     "",
     "",
     false,
     "1-900-555-1212",
     false,
     1,
     "Opened Bad Number File.\nNMBR=1-900-555-1212\nNoway toggled to TRUE\n"},
    {"bad_prefix_not_inside",
     "1-900\r\n",
     {},
     {},
     {},
     "BOB",
     "11-900-555-1212",
     false,
     "",
     "",
     true,
     "11-900-555-1212",
     false,
     0,
     "Opened Bad Number File.\nNMBR=11-900-555-1212\n"},
    {"bad_prefix_with_blank",
     "1-900 \r\n",
     {},
     {},
     {},
     "BOB",
     "1-900-555-1212",
     false,
     "",
     "",
     true,
     "1-900-555-1212",
     false,
     0,
     "Opened Bad Number File.\nNMBR=1-900-555-1212\n"},
    {"bad_line_longer_than_number",
     "555-1234-99\r\n",
     {},
     {},
     {},
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     0,
     "Opened Bad Number File.\nNMBR=555-1234\n"},
    {"empty_bad_line_matches_nothing",
     "\r\n\r\n",
     {},
     {},
     {},
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     0,
     "Opened Bad Number File.\nNMBR=555-1234\n"},
    {"bad_name_any_case",
     {},
     "bob smith\r\n",
     {},
     {},
     "BOB SMITH",
     "555-1234",
     false,
     "",
     "",
     false,
     "555-1234",
     false,
     1,
     ""},
    {"bad_name_trailing_blank",
     {},
     "bob smith \r\n",
     {},
     {},
     "BOB SMITH",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     0,
     ""},
    {"called_exact",
     {},
     {},
     "555-1234\r\n",
     {},
     "BOB",
     "555-1234",
     false,
     "",
     "",
     false,
     "555-1234",
     false,
     1,
     ""},
    {"called_trailing_blank_still_costs_pause",
     {},
     {},
     "555-1234 \r\n",
     {},
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     1,
     ""},
    {"rule_strips_prefix",
     {},
     {},
     {},
     "555-/\r\n",
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "1234",
     false,
     0,
     "# 1234\n"},
    {"rule_misses_is_long_distance",
     {},
     {},
     {},
     "555-/\r\n",
     "BOB",
     "713-555-1234",
     false,
     "1-",
     "",
     true,
     "1-713-555-1234",
     true,
     1,
     "# 713-555-1234\n"},
    {"rule_replacement",
     {},
     {},
     {},
     "713-/\r\n281-/1-281-\r\n",
     "BOB",
     "281-555-1234",
     false,
     "",
     "",
     true,
     "1-281-555-1234",
     false,
     0,
     "# 1-281-555-1234\n"},
    {"comments_only_long_distance",
     {},
     {},
     {},
     "; local rules\r\n;555-/\r\n",
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     true,
     1,
     "# 555-1234\n"},
    {"empty_rules_file_matches_all",
     {},
     {},
     {},
     "",
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     0,
     "# 555-1234\n"},
    {"local_only_refuses_long_distance",
     {},
     {},
     {},
     "555-/\r\n",
     "BOB",
     "713-555-1234",
     true,
     "1-",
     "",
     false,
     "713-555-1234",
     true,
     1,
     ""},
    {"suffix_too",
     {},
     {},
     {},
     "555-/\r\n",
     "BOB",
     "713-555-1234",
     false,
     "9,",
     "#",
     true,
     "9,713-555-1234#",
     true,
     1,
     "# 713-555-1234\n"},
    {"missing_file_is_skipped",
     "",
     {},
     {},
     {},
     "BOB",
     "1-900-555-1212",
     false,
     "",
     "",
     true,
     "1-900-555-1212",
     false,
     0,
     ""},
    {"bad_prefix_blank_at_that_place",
     "1-900 \r\n",
     {},
     {},
     {},
     "BOB",
     "1-900 555-1212",
     false,
     "",
     "",
     false,
     "1-900 555-1212",
     false,
     1,
     "Opened Bad Number File.\nNMBR=1-900 555-1212\nNoway toggled to TRUE\n"},
    {"bad_file_ends_at_ctrl_z",
     "555-0000\r\n\x1a"
     "1-900\r\n",
     {},
     {},
     {},
     "BOB",
     "1-900-555-1212",
     false,
     "",
     "",
     true,
     "1-900-555-1212",
     false,
     0,
     "Opened Bad Number File.\nNMBR=1-900-555-1212\n"},
    // A line is read as 255 characters; the rest of it is no line of its own.
    {"overlong_line_tail_skipped",
     std::string(300, '7') + "\r\n",
     {},
     {},
     {},
     "BOB",
     std::string(45, '7'),
     false,
     "",
     "",
     true,
     std::string(45, '7'),
     false,
     0,
     "Opened Bad Number File.\nNMBR=" + std::string(45, '7') + "\n"},
    {"first_refusal_reads_no_later_file", "555-\r\n", "bob\r\n", "555-1234\r\n", "", "BOB",
     "555-1234", false, "", "", false, "555-1234", false, 1,
     "Opened Bad Number File.\nNMBR=555-1234\nNoway toggled to TRUE\n"},
    {"called_without_the_number_costs_pause",
     {},
     {},
     "555-9999\r\n555-12345\r\n",
     {},
     "BOB",
     "555-1234",
     false,
     "",
     "",
     true,
     "555-1234",
     false,
     1,
     ""},
    {"rule_713_empty_replacement",
     {},
     {},
     {},
     "713-/\r\n",
     "BOB",
     "713-555-1234",
     false,
     "1-",
     "",
     true,
     "555-1234",
     false,
     0,
     "# 555-1234\n"},
    {"empty_line_takes_what_no_earlier_rule_did",
     {},
     {},
     {},
     "713-/\r\n\r\n281-/1-281-\r\n",
     "BOB",
     "281-555-1234",
     false,
     "1-",
     "",
     true,
     "281-555-1234",
     false,
     0,
     "# 281-555-1234\n"},
    {"local_only_passes_local_number",
     {},
     {},
     {},
     "555-/\r\n",
     "BOB",
     "555-1234",
     true,
     "1-",
     "",
     true,
     "1234",
     false,
     0,
     "# 1234\n"},
};

class Screening : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    static bool once = (vp::console::Init(), true);
    (void)once;
    char tmpl[] = "/tmp/vp-screening-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    vp::keyboard::FlushTypeAhead();
    vp::Session = vp::SessionInfo{};
    vp::Session.LocalSession = true;
    vp::Session.LogFileName = "VERIPORT.LOG";
    vp::ResetOutput();
    vp::ResetAnsi();
    vp::ResetInput();
    vp::TheConfig = vp::DoorConfig{};
  }
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    std::system(("rm -rf " + dir_).c_str());
  }
  // Configures one file; "" as content of BadNumbers means configured but
  // absent.
  template <unsigned N>
  void Configure(vp::Text<N> &field, const std::optional<std::string> &content, const char *name,
                 bool absentWhenEmpty = false) {
    if (!content) return;
    field = name;
    if (!(absentWhenEmpty && content->empty())) WriteAll(name, *content);
  }
  std::string dir_;
};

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
  std::string keys(10, 'x');
  vp::keyboard::PushKeys(reinterpret_cast<const std::uint8_t *>(keys.data()), keys.size());
  vp::Screening screened = vp::ScreenCaller(c.User, c.Number);
  int left = 0;
  while (vp::keyboard::KeyPressed()) {
    vp::keyboard::ReadKey();
    ++left;
  }

  EXPECT_EQ(screened.Noway, !c.Allowed);
  EXPECT_EQ(std::string(screened.Dial.View()), c.Dial);
  EXPECT_EQ(screened.LongDistance, c.LongDistance);
  EXPECT_EQ(10 - left, c.Pauses);

  std::string log = ReadAll("VERIPORT.LOG"), texts;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    ASSERT_GT(end, at + 30);
    texts += log.substr(at + 30, end - at - 30) + "\n"; // "> Tue Mar 05 1996 @ 14:03:09  "
    at = end + 2;
  }
  EXPECT_EQ(texts, c.Log);
}

INSTANTIATE_TEST_SUITE_P(Files, Screening, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(ScreeningRules, ParseRule) {
  vp::String prefix, replacement;
  EXPECT_FALSE(vp::ParseRule("555-/ ; local", prefix, replacement));
  ASSERT_TRUE(vp::ParseRule("281-/1-281-/x", prefix, replacement));
  EXPECT_EQ(std::string(prefix.View()), "281-");
  EXPECT_EQ(std::string(replacement.View()), "1-281-/x");
  ASSERT_TRUE(vp::ParseRule("9,", prefix, replacement));
  EXPECT_EQ(std::string(prefix.View()), "");
  EXPECT_EQ(std::string(replacement.View()), "9,");
}

} // namespace

// The tools print names, numbers and code lines that callers and files
// chose. On a terminal those bytes are shown as glyphs and never act; to a
// file or a pipe they are written as they are.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A caller's sign-up that tries the worst: clear the screen, set the title,
// write the clipboard, ask for the terminal's answerback and attributes,
// and a C1 control.
const std::string EvilName = "EVIL\x1b[2J\x1b]0;owned\x07";
const std::string EvilPhone = "555\x1b]52;c;cGFzdGU=\x07\x1b[c\x05\x9b"
                              "6n";

// The only control bytes on the terminal are line ends, and no C1 control
// as UTF-8 (U+0080 to U+009F, which some terminals act on).
void ExpectNothingActs(const std::string &raw) {
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n') << "control byte " << int(b);
    if (b < 0x20 && b != '\r' && b != '\n') break;
  }
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
}

struct ToolCase {
  const char *Name;
  const char *Program;
  std::vector<std::string> Args;
};

class OutsideBytes : public ::testing::TestWithParam<ToolCase> {
protected:
  std::string Dir = vpt::TempDir("toolscreens");
  void SetUp() override {
    vpt::FixtureBbs bbs;
    vpt::FixtureUser u;
    u.UserName = EvilName;
    u.RealName = EvilName;
    u.Phone = EvilPhone;
    bbs.Users = {u};
    vpt::WriteBbs(Dir, bbs);
  }
  void TearDown() override { fs::remove_all(Dir); }
};

// The only control bytes on the terminal are line ends; every byte of the
// name and number shows as its glyph.
TEST_P(OutsideBytes, OnATerminalTheyAreGlyphs) {
  vpt::RunOptions o;
  o.Program = vpt::BinPath(GetParam().Program);
  o.Args = GetParam().Args;
  o.Cwd = Dir;
  vpt::PtyProgram *p = vpt::Start(o);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  const std::string &raw = vpt::RawOutput(p);
  ExpectNothingActs(raw);
  std::string screen = vpt::ScreenText(p);
  EXPECT_NE(screen.find("EVIL\u2190[2J\u2190]0;owned\u2022"), std::string::npos) << screen;
  if (std::string(GetParam().Program) == "PHONELST") {
    EXPECT_NE(screen.find("555\u2190]52;c;cGFzdGU=\u2022\u2190[c\u2663\u00a26n"), std::string::npos)
        << screen;
  }
  vpt::Stop(p);
}

TEST_P(OutsideBytes, ToAFileTheyAreWrittenAsTheyAre) {
  vpt::RunResult r = vpt::Run(vpt::BinPath(GetParam().Program), GetParam().Args, Dir);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find(EvilName), std::string::npos);
  if (std::string(GetParam().Program) == "PHONELST") {
    EXPECT_NE(r.Output.find(EvilName + " # " + EvilPhone + ", Record #1."), std::string::npos);
  } else {
    EXPECT_NE(r.Output.find("Converting " + EvilName + " to " + EvilName + "...Record #1."),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, OutsideBytes,
                         ::testing::Values(ToolCase{"PHONELST", "PHONELST", {"CALLED.TXT"}},
                                           ToolCase{"NAMESYNC", "NAMESYNC", {}}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A run-time error names the file, and the file's path came from a sysop
// file: RENEGADE.DAT's data path here holds OSC, DCS and a C1 CSI.
TEST_P(OutsideBytes, ARunTimeErrorsPathDoesNotAct) {
  const std::string evil = "/no\x1b]0;owned\x07\x1bP+q544e\x1b\\\x9b"
                           "6n/";
  vpt::WriteFile(Dir + "/RENEGADE.DAT", vpt::Bytes(vpt::BbsImage(evil, {})));
  vpt::RunOptions o;
  o.Program = vpt::BinPath(GetParam().Program);
  o.Args = GetParam().Args;
  o.Cwd = Dir;
  vpt::PtyProgram *p = vpt::Start(o);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 3);
  const std::string &raw = vpt::RawOutput(p);
  ExpectNothingActs(raw);
  EXPECT_NE(vpt::ScreenText(p).find("Runtime error 3: path not found: /no\u2190]0;owned\u2022"),
            std::string::npos)
      << vpt::ScreenText(p);
  vpt::Stop(p);
  // To a file the report keeps the name's bytes.
  vpt::RunResult r = vpt::Run(vpt::BinPath(GetParam().Program), GetParam().Args, Dir);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_NE(r.Output.find(evil), std::string::npos) << r.Output;
}

struct Codeimp : ::testing::Test {
  std::string Dir = vpt::TempDir("toolscreens");
  void TearDown() override { fs::remove_all(Dir); }
};

// Each progress line clears what a longer one before it left, and a code
// line's own bytes do not act.
TEST_F(Codeimp, ProgressLineOnATerminal) {
  vpt::WriteFile(Dir + "/CODES.TXT", "A LONG LINE THAT IS NOT A CODE AT ALL\r\n"
                                     "ABCDEF0110\r\n"
                                     "X\x1b[2J\x1b]0;t\x07\r\n");
  vpt::RunOptions o;
  o.Program = vpt::BinPath("codeimp");
  o.Cwd = Dir;
  vpt::PtyProgram *p = vpt::Start(o);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vpt::WaitExit(p), 0);
  std::string raw = vpt::RawOutput(p);
  // Our one sequence is the clear to the end of the line; nothing else.
  std::string rest = raw;
  for (std::size_t at; (at = rest.find("\x1b[K")) != std::string::npos;)
    rest.erase(at, 3);
  EXPECT_EQ(rest.find('\x1b'), std::string::npos);
  EXPECT_EQ(rest.find('\x07'), std::string::npos);
  std::string screen = vpt::ScreenText(p);
  EXPECT_NE(screen.find("Code - X\u2190[2J\u2190]0;t\u2022 "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("NOT A CODE"), std::string::npos) << "the longer line's tail is left";
  EXPECT_NE(screen.find("Totals - 10.00:1, 25.00:0."), std::string::npos) << screen;
  vpt::Stop(p);
}

TEST_F(Codeimp, TotalsCountPastSixteenBits) {
  std::string codes;
  for (int i = 0; i < 70000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%08d%s\r\n", i, i % 7 == 0 ? "25" : "10");
    codes += line;
  }
  vpt::WriteFile(Dir + "/CODES.TXT", codes);
  vpt::RunResult r = vpt::Run(vpt::BinPath("codeimp"), {}, Dir);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find("\nTotals - 10.00:60000, 25.00:10000.\n"), std::string::npos)
      << r.Output.substr(r.Output.size() > 200 ? r.Output.size() - 200 : 0);
  EXPECT_EQ(r.Output.find("\x1b"), std::string::npos) << "no terminal, no clearing";
  EXPECT_EQ(fs::file_size(Dir + "/10CODES.DAT"), 60000u * 12);
}

} // namespace

// --help and --version answer at once, on standard output, and touch no
// file: a sysop trying them in the BBS's directory must find it unchanged.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char *Program;
  std::vector<std::string> Args;
  std::string Expected; // the whole output for --version, its start for --help
  bool Whole;
};

// Standard output only: what a sysop pipes into a pager or a script reads.
vpt::RunResult StdoutOf(const std::string &dir, const Case &c) {
  std::string command = "exec \"$0\"";
  for (std::size_t i = 0; i < c.Args.size(); ++i)
    command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>/dev/null";
  std::vector<std::string> args = {"-c", command, vpt::BinPath(c.Program)};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  return vpt::Run("/bin/sh", args, dir);
}

TEST(HelpFlags, AnswerOnStdoutExitZeroAndCreateNothing) {
  const Case cases[] = {
      {"veriport", {"--version"}, "Veriport Verifier v1.02.xT\n", true},
      {"veriport",
       {"--help"},
       "Usage: veriport [N<node>] [C] [P] [T] [A] [--dropfile PATH]\n",
       false},
      // A BBS's letters beside the flag change nothing: still no session.
      {"veriport", {"N2", "C", "--help"}, "Usage: veriport ", false},
      {"codeimp", {"--version"}, "Code Import Program for Veriport v1.01b.xT\n", true},
      {"codeimp", {"--help"}, "Usage: codeimp\n", false},
      {"PHONELST", {"--version"}, "PHONELST 1.0\n", true},
      // Without the flag this name would be the output file it creates.
      {"PHONELST", {"--help"}, "Usage: PHONELST <Outputfile>\n", false},
      {"NAMESYNC", {"--version"}, "NAMESYNC 1.0\n", true},
      {"NAMESYNC", {"--help"}, "Usage: NAMESYNC\n", false},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.Program) + " " + c.Args.back();
    std::string dir = vpt::TempDir("helpflags");
    vpt::RunResult r = StdoutOf(dir, c);
    EXPECT_EQ(r.ExitCode, 0) << what << "\n" << r.Output;
    if (c.Whole)
      EXPECT_EQ(r.Output, c.Expected) << what;
    else
      EXPECT_EQ(r.Output.rfind(c.Expected, 0), 0u) << what << "\n" << r.Output;
    EXPECT_TRUE(fs::is_empty(dir)) << what << " left a file behind";
    fs::remove_all(dir);
  }
}

// The usage text is meant to be read on an 80-column terminal.
TEST(HelpFlags, UsageLinesFitEightyColumns) {
  for (const char *program : {"veriport", "codeimp", "PHONELST", "NAMESYNC"}) {
    std::string dir = vpt::TempDir("helpflags");
    vpt::RunResult r = StdoutOf(dir, {program, {"--help"}, "", false});
    fs::remove_all(dir);
    EXPECT_GT(r.Output.size(), 100u) << program;
    std::size_t start = 0;
    while (start < r.Output.size()) {
      std::size_t end = r.Output.find('\n', start);
      ASSERT_NE(end, std::string::npos) << program << ": no line end after the text";
      EXPECT_LE(end - start, 79u) << program << ": " << r.Output.substr(start, end - start);
      start = end + 1;
    }
  }
}

} // namespace

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

// One code record as the door reads it: length, 10 characters, Used.
std::string Record(const std::string &code, bool used = false) {
  return vpt::CodeImage(code, used);
}

struct Codeimp : testing::Test {
  std::string Dir = vpt::TempDir("codeimp");
  void TearDown() override { fs::remove_all(Dir); }
  vpt::RunResult Run() { return vpt::Run(vpt::BinPath("codeimp"), {}, Dir); }
  std::string File(const std::string &name) { return vpt::ReadFile(Dir + "/" + name); }
};

// What follows the three banner lines (the title, a notice, an empty line).
std::string AfterBanner(const std::string &output) {
  EXPECT_EQ(output.rfind("Code Import Program for Veriport v1.01b.xT\n", 0), 0u) << output;
  std::size_t notice = output.find('\n') + 1;
  std::size_t blank = output.find('\n', notice) + 1;
  EXPECT_GT(blank, notice + 1) << "the notice line is empty";
  EXPECT_EQ(output.compare(blank, 1, "\n"), 0) << output;
  return output.substr(blank + 1);
}

TEST_F(Codeimp, AnEmptyListShowsOneEmptyLineAndImportsNothing) {
  vpt::WriteFile(Dir + "/CODES.TXT", "");
  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "Code - \r\nTotals - 10.00:0, 25.00:0.\n");
  ASSERT_TRUE(fs::exists(Dir + "/10CODES.DAT"));
  ASSERT_TRUE(fs::exists(Dir + "/25CODES.DAT"));
  EXPECT_EQ(File("10CODES.DAT"), "");
  EXPECT_EQ(File("25CODES.DAT"), "");
}

TEST_F(Codeimp, SortsTheLinesByTheirMarkerAndAppends) {
  // Existing records, a redeemed one among them, stay in front.
  std::string old10 = Record("OLDCODE110", true) + Record("OLDCODE210");
  vpt::WriteFile(Dir + "/10CODES.DAT", old10);
  std::string list = "ABCDEFGH10\r\n"   // $10.00
                     "\r\n"             // blank line after a code
                     "abcdEF1225XY\r\n" // 12 characters, small letters: the first 10 as typed
                     "ABCDEFG21\r\n"    // 9 characters ending in 1
                     "NOMARKER99\r\n"   // no amount
                     " SPACED 25\r\n"   // blanks are part of the code
                     "ABCDEFGH10\r\n"   // a duplicate is imported again
                     "LASTLINE10";      // no line end
  vpt::WriteFile(Dir + "/CODES.TXT", list);

  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "Code - ABCDEFGH10\r"
                                   "Code - \r"
                                   "Code - abcdEF1225XY\r"
                                   "Code - ABCDEFG21\r"
                                   "Code - NOMARKER99\r"
                                   "Code -  SPACED 25\r"
                                   "Code - ABCDEFGH10\r"
                                   "Code - LASTLINE10\r"
                                   "\nTotals - 10.00:3, 25.00:2.\n");
  EXPECT_EQ(File("10CODES.DAT"),
            old10 + Record("ABCDEFGH10") + Record("ABCDEFGH10") + Record("LASTLINE10"));
  EXPECT_EQ(File("25CODES.DAT"), Record("abcdEF1225") + Record(" SPACED 25"));
  EXPECT_EQ(File("CODES.TXT"), list);

  // A second run appends every code again.
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(File("25CODES.DAT"), Record("abcdEF1225") + Record(" SPACED 25") +
                                     Record("abcdEF1225") + Record(" SPACED 25"));
}

TEST_F(Codeimp, AListInSmallLettersWithLinuxLineEnds) {
  vpt::WriteFile(Dir + "/codes.txt", "zzzzzzzz25\nyyyyyyyy10\n");
  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(File("10CODES.DAT"), Record("yyyyyyyy10"));
  EXPECT_EQ(File("25CODES.DAT"), Record("zzzzzzzz25"));
}

// Run in the wrong directory, codeimp must not leave empty code files there.
TEST_F(Codeimp, AMissingListCreatesNoCodeFileAndKeepsExistingOnes) {
  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find("Runtime error 2"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("CODES.TXT"), std::string::npos) << r.Output;
  EXPECT_TRUE(fs::is_empty(Dir)) << "codeimp created a file without CODES.TXT";

  std::string old25 = Record("KEEPME0025", true);
  vpt::WriteFile(Dir + "/25CODES.DAT", old25);
  r = Run();
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(File("25CODES.DAT"), old25);
}

} // namespace

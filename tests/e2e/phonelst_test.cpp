/*
 * Runs PHONELST in a made-up BBS and checks both things it produces: the listing on its output and
 * the file of phone numbers named by its first parameter. Most tests lay out the BBS through
 * WriteUsers, run the program to its end and compare the text after the banner line. The others
 * write USERS.DAT or the settings by hand, where record 0, small-letter file names or a DOS path
 * matter, or leave files out to reach the failures.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

const std::string Banner = "PHONELST 1.0";

struct Phonelst : testing::Test {
  std::string Dir = vpt::TempDir("phonelst");
  void TearDown() override { fs::remove_all(Dir); }

  // The callers land from record 1 on, behind a record 0 that WriteBbs supplies, so the first pair
  // given here is listed as Record #1.
  void WriteUsers(const std::vector<std::pair<std::string, std::string>> &users) {
    vpt::FixtureBbs bbs;
    for (const auto &[name, phone] : users) {
      vpt::FixtureUser u;
      u.UserName = name;
      u.Phone = phone;
      u.Filler = 0xB1;
      bbs.Users.push_back(u);
    }
    vpt::WriteBbs(Dir, bbs);
  }
  vpt::RunResult Run(const std::vector<std::string> &args,
                     const std::vector<std::string> &env = {}) {
    return vpt::Run(vpt::BinPath("PHONELST"), args, Dir, env);
  }
};

// The output after the banner line, which must start with the name and version.
std::string AfterBanner(const std::string &output) {
  EXPECT_EQ(output.rfind(Banner, 0), 0u) << output;
  std::size_t end = output.find('\n');
  return end == std::string::npos ? "" : output.substr(end + 1);
}

// BOB has no number: he is listed and counted but gets no line in the file. CAROL's trailing space
// is kept in both places, and the file's lines end in CR LF.
TEST_F(Phonelst, ListsEveryCallerAndWritesTheNumbersOnFile) {
  WriteUsers({{"ALICE", "555-0101"}, {"BOB", ""}, {"CAROL", "(212) 555-0199 "}});
  vpt::RunResult r = Run({"CALLED.TXT"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "\n"
                                   "ALICE # 555-0101, Record #1.\n"
                                   "BOB # , Record #2.\n"
                                   "CAROL # (212) 555-0199 , Record #3.\n"
                                   "\n"
                                   "Total Users Processed - 3\n");
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "555-0101\r\n(212) 555-0199 \r\n");
}

TEST_F(Phonelst, DuplicatesAreKeptAndAnOldListIsReplaced) {
  WriteUsers({{"ONE", "555-1111"}, {"TWO", "555-1111"}});
  // The old list is 42 bytes and the new one 20, so anything not cut off would show behind the new
  // numbers.
  vpt::WriteFile(Dir + "/CALLED.TXT", "OLD NUMBER 1\r\nOLD NUMBER 2\r\nOLD NUMBER 3\r\n");
  // The second parameter has no effect on the run.
  vpt::RunResult r = Run({"CALLED.TXT", "ignored"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "555-1111\r\n555-1111\r\n");
}

TEST_F(Phonelst, RecordZeroIsNotACaller) {
  WriteUsers({});
  vpt::FixtureUser zero;
  zero.UserName = "SYSTEM";
  zero.Phone = "000-0000";
  std::vector<std::uint8_t> image = vpt::UserImage(zero);
  // Replaces the file by one record alone, which is therefore record 0: neither listed nor
  // counted, though it has a name and a number.
  vpt::WriteFile(Dir + "/DATA/USERS.DAT", std::string(image.begin(), image.end()));
  vpt::WriteFile(Dir + "/CALLED.TXT", "OLD\r\n");

  vpt::RunResult r = Run({"CALLED.TXT"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "\n\nTotal Users Processed - 0\n");
  // The old list is emptied, not removed, even when there is no caller to write.
  EXPECT_TRUE(fs::exists(Dir + "/CALLED.TXT"));
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "");
}

TEST_F(Phonelst, FindsTheFilesWithoutRegardToCaseAndThroughADrive) {
  // A DOS copy of the BBS in small letters, its DataPath a DOS path.
  fs::create_directories(Dir + "/bbs/data");
  std::vector<std::uint8_t> settings = vpt::BbsImage("X:\\BBS\\DATA\\", {});
  vpt::WriteFile(Dir + "/bbs/renegade.dat", std::string(settings.begin(), settings.end()));
  vpt::FixtureUser u;
  u.UserName = "DOS USER";
  u.Phone = "555-7777";
  // An empty record 0, 1567 bytes long, so that DOS USER becomes record 1 and is listed.
  std::string users(1567, '\0');
  std::vector<std::uint8_t> image = vpt::UserImage(u);
  users.append(image.begin(), image.end());
  vpt::WriteFile(Dir + "/bbs/data/users.dat", users);

  vpt::RunResult r =
      vpt::Run(vpt::BinPath("PHONELST"), {"LIST.TXT"}, Dir + "/bbs", {"VERIPORT_DRIVE_X=" + Dir});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(AfterBanner(r.Output),
            "\nDOS USER # 555-7777, Record #1.\n\nTotal Users Processed - 1\n");
  // The list goes to the directory the program was started in, under the name as it was typed.
  EXPECT_EQ(vpt::ReadFile(Dir + "/bbs/LIST.TXT"), "555-7777\r\n");
}

// The order of the steps matters: the first two runs need a directory with no BBS in it, and
// WriteUsers makes one only before the third. The usage line therefore also shows that the
// parameter is checked before the directory.
TEST_F(Phonelst, Failures) {
  // No parameter: the usage line.
  vpt::RunResult r = Run({});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(AfterBanner(r.Output), "PHONELST <Outputfile>\n");

  // Not in the BBS's main directory: no list is started.
  r = Run({"CALLED.TXT"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(AfterBanner(r.Output), "\nMUST Be Run From Your Main Renegade Directory!\n");
  // The directory is checked before the list is created, so a wrong start leaves no empty file
  // behind.
  EXPECT_FALSE(fs::exists(Dir + "/CALLED.TXT"));

  // USERS.DAT missing: a run-time error with its number.
  WriteUsers({{"A", "1"}});
  fs::remove(Dir + "/DATA/USERS.DAT");
  r = Run({"CALLED.TXT"});
  // The exit code is the run-time error's number, which tells this failure from the two above that
  // give 1.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find("Runtime error 2"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("USERS.DAT"), std::string::npos) << r.Output;
}

} // namespace

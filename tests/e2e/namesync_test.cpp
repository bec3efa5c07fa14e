#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t RecordSize = 1567;

struct Namesync : testing::Test {
  std::string Dir = vpt::TempDir("namesync");
  std::string Users = Dir + "/DATA/USERS.DAT";
  void TearDown() override { fs::remove_all(Dir); }

  // The BBS with USERS.DAT made of `users`, record 0 included.
  void WriteUsers(const std::vector<vpt::FixtureUser> &users) {
    vpt::WriteBbs(Dir, {});
    std::string bytes;
    for (const vpt::FixtureUser &u : users) {
      std::vector<std::uint8_t> image = vpt::UserImage(u);
      bytes.append(image.begin(), image.end());
    }
    vpt::WriteFile(Users, bytes);
  }
  vpt::RunResult Run() { return vpt::Run(vpt::BinPath("NAMESYNC"), {}, Dir); }
};

vpt::FixtureUser User(const std::string &name, const std::string &real, std::uint8_t filler) {
  vpt::FixtureUser u;
  u.UserName = name;
  u.RealName = real;
  u.Phone = "555-0000";
  u.Security = 30;
  u.Filler = filler;
  return u;
}

// The record as NAMESYNC must leave it: a new UserName, every other byte
// (the old name's characters after the new one's included) as it was.
std::string WithName(std::string record, const std::string &name) {
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  return record;
}

std::string AfterBanner(const std::string &output) {
  EXPECT_EQ(output.rfind("NAMESYNC 1.0", 0), 0u) << output;
  std::size_t end = output.find('\n');
  return end == std::string::npos ? "" : output.substr(end + 1);
}

TEST_F(Namesync, SetsEveryUserNameToTheRealNameInCapitals) {
  std::string accented = "\x8E"
                         "ke \x84rik m\x81ller"; // code page 437: A-umlaut, a-umlaut, u-umlaut
  std::string longest(36, 'q');
  WriteUsers({User("SYSOP RECORD", "The Sysop", 0x00), User("Night Owl", "john smith", 0x41),
              User(std::string(36, 'X'), accented, 0xC3), User("NOREAL", "", 0x7F),
              User("AB", longest, 0x20)});
  std::string before = vpt::ReadFile(Users);
  ASSERT_EQ(before.size(), 5 * RecordSize);

  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "\n"
                                   "Converting SYSOP RECORD to The Sysop...Record #0.\n"
                                   "Converting Night Owl to john smith...Record #1.\n"
                                   "Converting " +
                                       std::string(36, 'X') + " to " + accented +
                                       "...Record #2.\n"
                                       "Converting NOREAL to ...Record #3.\n"
                                       "Converting AB to " +
                                       longest +
                                       "...Record #4.\n"
                                       "\n"
                                       "Total Users Processed - 4\n");

  std::string want = WithName(before.substr(0, RecordSize), "THE SYSOP") +
                     WithName(before.substr(RecordSize, RecordSize), "JOHN SMITH") +
                     WithName(before.substr(2 * RecordSize, RecordSize), "\x8E"
                                                                         "KE \x84RIK M\x81LLER") +
                     WithName(before.substr(3 * RecordSize, RecordSize), "") +
                     WithName(before.substr(4 * RecordSize, RecordSize), std::string(36, 'Q'));
  std::string once = vpt::ReadFile(Users);
  EXPECT_EQ(once, want);

  // A second run finds nothing left to change, and writes nothing: the
  // file keeps the time it was last written.
  const timespec old[2] = {{946684800, 0}, {946684800, 0}}; // 1 Jan 2000
  ASSERT_EQ(utimensat(AT_FDCWD, Users.c_str(), old, 0), 0);
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find("Converting JOHN SMITH to john smith...Record #1.\n"), std::string::npos);
  EXPECT_EQ(vpt::ReadFile(Users), once);
  struct stat st {};
  ASSERT_EQ(stat(Users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << "a converted file was written again";

  // One record a node renamed meanwhile is the one converted again.
  std::string renamed = WithName(once.substr(2 * RecordSize, RecordSize), "SOMEONE");
  vpt::WriteFile(Users, once.substr(0, 2 * RecordSize) + renamed + once.substr(3 * RecordSize));
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find("Converting SOMEONE to " + accented + "...Record #2.\n"),
            std::string::npos);
  EXPECT_EQ(vpt::ReadFile(Users), once);
}

TEST_F(Namesync, EmptyAndSingleRecordFiles) {
  WriteUsers({});
  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output), "\n\nTotal Users Processed - 0\n");
  EXPECT_EQ(vpt::ReadFile(Users), "");

  WriteUsers({User("ZERO", "record zero", 1)});
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(AfterBanner(r.Output),
            "\nConverting ZERO to record zero...Record #0.\n\nTotal Users Processed - 0\n");
}

TEST_F(Namesync, Failures) {
  // Not in the BBS's main directory: USERS.DAT is not touched.
  fs::create_directories(Dir + "/elsewhere");
  WriteUsers({User("A", "b", 0)});
  std::string before = vpt::ReadFile(Users);
  vpt::RunResult r = vpt::Run(vpt::BinPath("NAMESYNC"), {}, Dir + "/elsewhere");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(AfterBanner(r.Output), "\nMUST Be Run From Your Main Renegade Directory!\n");
  EXPECT_EQ(vpt::ReadFile(Users), before);

  fs::remove(Users);
  r = Run();
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Output.find("Runtime error 2"), std::string::npos) << r.Output;
}

TEST_F(Namesync, AnUpgradeWrittenMeanwhileIsNotLost) {
  std::vector<vpt::FixtureUser> users;
  for (int i = 0; i < 6; ++i)
    users.push_back(User("USER " + std::to_string(i), "Real " + std::to_string(i), 0x10));
  WriteUsers(users);
  std::string before = vpt::ReadFile(Users);

  // Another node holds a read lock of record 3 and then writes an upgrade
  // to it. The read lock lets a reader in that does not take the record for
  // the whole read-and-write-back: such a one would write its stale copy
  // over the upgrade.
  constexpr int Held = 3;
  int fd = open(Users.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = Held * RecordSize;
  lock.l_len = RecordSize;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

  int pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, Dir, Dir + "/namesync.out");
  std::string previous = WithName(before.substr((Held - 1) * RecordSize, RecordSize), "REAL 2");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (vpt::ReadFile(Users).substr((Held - 1) * RecordSize, RecordSize) != previous &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(vpt::ReadFile(Users), WithName(before.substr(0, RecordSize), "REAL 0") +
                                      WithName(before.substr(RecordSize, RecordSize), "REAL 1") +
                                      previous + before.substr(Held * RecordSize))
      << "NAMESYNC did not wait for the record";

  std::string upgraded = before.substr(Held * RecordSize, RecordSize);
  upgraded[451] = 90; // Security
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  ASSERT_EQ(pwrite(fd, upgraded.data(), RecordSize, Held * RecordSize),
            static_cast<ssize_t>(RecordSize));
  lock.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  close(fd);

  EXPECT_EQ(vpt::WaitChild(pid), 0);
  std::string after = vpt::ReadFile(Users);
  std::string held = after.substr(Held * RecordSize, RecordSize);
  EXPECT_EQ(held[451], 90) << "the upgrade was written over";
  EXPECT_TRUE(held == WithName(upgraded, "REAL 3"));
  EXPECT_EQ(after.substr((Held + 1) * RecordSize),
            WithName(before.substr(4 * RecordSize, RecordSize), "REAL 4") +
                WithName(before.substr(5 * RecordSize, RecordSize), "REAL 5"));
}

TEST_F(Namesync, AKilledRunLeavesEveryRecordConvertedOrUntouched) {
  constexpr int Count = 20000;
  std::vector<vpt::FixtureUser> users;
  for (int i = 0; i < Count; ++i)
    users.push_back(User("USER " + std::to_string(i), "Real Name " + std::to_string(i),
                         static_cast<std::uint8_t>(i)));
  WriteUsers(users);
  std::string before = vpt::ReadFile(Users);

  // Killed once its screen output shows it well into the file.
  std::string log = Dir + "/namesync.out";
  int pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, Dir, log);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat st {};
  while ((stat(log.c_str(), &st) != 0 || st.st_size < 200000) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  EXPECT_EQ(vpt::WaitChild(pid), 128 + SIGKILL);

  std::string after = vpt::ReadFile(Users);
  ASSERT_EQ(after.size(), before.size());
  int converted = 0;
  bool untouchedSeen = false;
  for (int i = 0; i < Count; ++i) {
    std::string original = before.substr(i * RecordSize, RecordSize);
    std::string now = after.substr(i * RecordSize, RecordSize);
    bool isConverted = now == WithName(original, "REAL NAME " + std::to_string(i));
    ASSERT_TRUE(isConverted || now == original) << "record " << i << " is torn";
    if (isConverted) {
      ASSERT_FALSE(untouchedSeen) << "record " << i << " converted after an untouched one";
      ++converted;
    } else {
      untouchedSeen = true;
    }
  }
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, Count) << "the run ended before it was killed";
}

} // namespace

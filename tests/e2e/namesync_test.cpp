/*
 * Runs NAMESYNC on a USERS.DAT built record by record and compares the file byte for byte with
 * what the run should leave. WriteUsers lays down the file, WithName works out the expected
 * record, and the program is then run to its end, spawned beside the test, or traced. Two tests
 * play another node that writes an upgrade to a record through a descriptor of its own: one holds
 * a lock the program must wait for, the other stops the program between its read and its write
 * lock. The last kills a run part way and checks that no record is half written.
 */
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
// Bytes in one record of USERS.DAT. Record n starts at n * RecordSize, so record 3 starts at byte
// 4701.
constexpr std::size_t RecordSize = 1567;

struct Namesync : testing::Test {
  std::string Dir = vpt::TempDir("namesync");
  // Built from Dir, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  std::string Users = Dir + "/DATA/USERS.DAT";
  void TearDown() override { fs::remove_all(Dir); }

  // The BBS with USERS.DAT made of `users`, record 0 included.
  void WriteUsers(const std::vector<vpt::FixtureUser> &users) {
    // Must come before the write below: it lays out the BBS with a USERS.DAT of its own, which is
    // then replaced so that the test decides record 0 too.
    vpt::WriteBbs(Dir, {});
    std::string bytes;
    for (const vpt::FixtureUser &u : users) {
      std::vector<std::uint8_t> image = vpt::UserImage(u);
      bytes.append(image.begin(), image.end());
    }
    vpt::WriteFile(Users, bytes);
  }
  // Starts in the BBS's main directory, where NAMESYNC insists on being run, and waits for the
  // end.
  vpt::RunResult Run() { return vpt::Run(vpt::BinPath("NAMESYNC"), {}, Dir); }
};

// Security starts at 30, so the 90 that the upgrade tests write later can be told from it.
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
  // Byte 0 holds the name's length and the characters follow from byte 1. "THE SYSOP" over "SYSOP
  // RECORD" turns the length from 12 to 9 and leaves the old "ORD" in bytes 10 to 12. An empty
  // name changes the length byte alone. The record keeps its size, since as many bytes are
  // replaced as are put in.
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  return record;
}

// Drops the first line once its start is checked. A wrong banner is reported but does not stop the
// test, and output with no newline gives "".
std::string AfterBanner(const std::string &output) {
  EXPECT_EQ(output.rfind("NAMESYNC 1.0", 0), 0u) << output;
  std::size_t end = output.find('\n');
  return end == std::string::npos ? "" : output.substr(end + 1);
}

// Another node's lock of record n through `fd`: set (F_RDLCK, F_WRLCK)
// or released (F_UNLCK), without waiting.
bool LockRecord(int fd, short type, int n) {
  // Must be zeroed: the kernel refuses an open-file-description lock whose l_pid is not 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(n) * RecordSize;
  lock.l_len = RecordSize;
  // The lock belongs to the open file description, not to the process. A classic fcntl lock would
  // be lost as soon as this process closed any other descriptor of the file, and the tests read
  // USERS.DAT while they hold the lock.
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

TEST_F(Namesync, SetsEveryUserNameToTheRealNameInCapitals) {
  std::string accented = "\x8E"
                         "ke \x84rik m\x81ller"; // code page 437: A-umlaut, a-umlaut, u-umlaut
  // As long as the 36 X's that another record has for its old name, so a name of this length is
  // tried both as the old one and as the new one.
  std::string longest(36, 'q');
  WriteUsers({User("SYSOP RECORD", "The Sysop", 0x00), User("Night Owl", "john smith", 0x41),
              User(std::string(36, 'X'), accented, 0xC3), User("NOREAL", "", 0x7F),
              User("AB", longest, 0x20)});
  std::string before = vpt::ReadFile(Users);
  ASSERT_EQ(before.size(), 5 * RecordSize);

  vpt::RunResult r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  // Record 0 is converted and printed like the others but left out of the total: five records give
  // 4. The names are printed as they stand in the file, before any capitals.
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

  // Only a to z turn into capitals: the bytes 0x84 and 0x81 in the accented name stay as they are.
  // NOREAL has no real name and ends up with a length of 0, its old letters still behind it.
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
  // Sets the file's time far back, since a write within the same second as the first run would
  // otherwise not show in tv_sec.
  ASSERT_EQ(utimensat(AT_FDCWD, Users.c_str(), old, 0), 0);
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  // The line is printed even for a record that needs no change, so the output can't tell whether
  // anything was written.
  EXPECT_NE(r.Output.find("Converting JOHN SMITH to john smith...Record #1.\n"), std::string::npos);
  EXPECT_EQ(vpt::ReadFile(Users), once);
  struct stat st {};
  ASSERT_EQ(stat(Users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec) << "a converted file was written again";

  // One record a node renamed meanwhile is the one converted again.
  std::string renamed = WithName(once.substr(2 * RecordSize, RecordSize), "SOMEONE");
  // SOMEONE covers the first 7 of the converted name's 15 characters. Converting again restores
  // the length and all 15, so the file must equal the first run's result exactly.
  vpt::WriteFile(Users, once.substr(0, 2 * RecordSize) + renamed + once.substr(3 * RecordSize));
  r = Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Output.find("Converting SOMEONE to " + accented + "...Record #2.\n"),
            std::string::npos);
  EXPECT_EQ(vpt::ReadFile(Users), once);
}

// The total never falls below 0: no record at all and record 0 alone both give 0, though in the
// second case record 0 is still converted.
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
  // Started one directory below the main one, where no BBS was laid out. This ends with exit code
  // 1 before any record is changed.
  vpt::RunResult r = vpt::Run(vpt::BinPath("NAMESYNC"), {}, Dir + "/elsewhere");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(AfterBanner(r.Output), "\nMUST Be Run From Your Main Renegade Directory!\n");
  EXPECT_EQ(vpt::ReadFile(Users), before);

  // The BBS is there but its user file is gone: the exit code is now the run-time error's own
  // number, 2.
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
  ASSERT_TRUE(LockRecord(fd, F_RDLCK, Held));

  // Spawned, not run to its end: the program has to be waiting at the held record while the test
  // goes on.
  int pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, Dir, Dir + "/namesync.out");
  // Records are converted in order, so record 2 in its new form shows that NAMESYNC has come as
  // far as the held record 3.
  std::string previous = WithName(before.substr((Held - 1) * RecordSize, RecordSize), "REAL 2");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (vpt::ReadFile(Users).substr((Held - 1) * RecordSize, RecordSize) != previous &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Time enough for a program that ignores the lock to write record 3, which the comparison below
  // would then show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(vpt::ReadFile(Users), WithName(before.substr(0, RecordSize), "REAL 0") +
                                      WithName(before.substr(RecordSize, RecordSize), "REAL 1") +
                                      previous + before.substr(Held * RecordSize))
      << "NAMESYNC did not wait for the record";

  std::string upgraded = before.substr(Held * RecordSize, RecordSize);
  // The copy still has the old name and differs from the first state in this one byte, 30 turned
  // to 90.
  upgraded[451] = 90; // Security
  // Turns this descriptor's read lock into a write lock without letting go in between. It doesn't
  // wait, so it fails if NAMESYNC holds a lock of its own on the record while it waits.
  ASSERT_TRUE(LockRecord(fd, F_WRLCK, Held));
  ASSERT_EQ(pwrite(fd, upgraded.data(), RecordSize, Held * RecordSize),
            static_cast<ssize_t>(RecordSize));
  ASSERT_TRUE(LockRecord(fd, F_UNLCK, Held));
  close(fd);

  EXPECT_EQ(vpt::WaitChild(pid), 0);
  std::string after = vpt::ReadFile(Users);
  std::string held = after.substr(Held * RecordSize, RecordSize);
  EXPECT_EQ(held[451], 90) << "the upgrade was written over";
  // Both changes must be there: the other node's 90 and the new name. A stale copy written back
  // would have the name but 30 again.
  EXPECT_TRUE(held == WithName(upgraded, "REAL 3"));
  EXPECT_EQ(after.substr((Held + 1) * RecordSize),
            WithName(before.substr(4 * RecordSize, RecordSize), "REAL 4") +
                WithName(before.substr(5 * RecordSize, RecordSize), "REAL 5"));
}

// A program traced from its exec on, stopped at the entry of each of its
// system calls in turn; killed when the test leaves it stopped.
struct Traced {
  // -1 when there is nothing left to trace: the program did not stop at its start, has ended, or
  // was let go by Finish. The destructor then leaves it alone.
  int Pid = -1;
  // Takes the stop at the exec first, as options can be set only on a stopped program.
  // PTRACE_O_TRACESYSGOOD marks system call stops with 0x80, which tells them from a real SIGTRAP.
  explicit Traced(int pid) : Pid(pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Pid = -1;
    if (Pid > 0) ptrace(PTRACE_SETOPTIONS, Pid, nullptr, PTRACE_O_TRACESYSGOOD);
  }
  // Reached with a live Pid when a failed ASSERT leaves the test early. SIGKILL ends a stopped
  // program too, and the wait keeps it from staying behind as a zombie.
  ~Traced() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  // The next system call's entry; false when the program ended first.
  bool NextCall(__ptrace_syscall_info &call) {
    // A signal that stopped the program is handed on when it is resumed, or it would be lost. A
    // system call stop hands on 0.
    int signal = 0;
    for (;;) {
      int status = 0;
      if (ptrace(PTRACE_SYSCALL, Pid, nullptr, signal) != 0 || waitpid(Pid, &status, 0) != Pid ||
          !WIFSTOPPED(status)) {
        Pid = -1;
        return false;
      }
      signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
      // The request takes the buffer's size in the place of an address. Each call stops the
      // program twice, at entry and at exit; only the entry is returned, when the call has not yet
      // run.
      if (signal == 0 &&
          ptrace(PTRACE_GET_SYSCALL_INFO, Pid, reinterpret_cast<void *>(sizeof call), &call) > 0 &&
          call.op == PTRACE_SYSCALL_INFO_ENTRY)
        return true;
    }
  }
  // Copies the lock request out of the stopped program's memory at address `at`. PTRACE_PEEKDATA
  // gives one long at a time, so the size is rounded up to whole words: 32 bytes in longs of 8
  // make 4 reads.
  struct flock Lock(std::uint64_t at) const {
    struct flock fl {};
    long words[(sizeof fl + sizeof(long) - 1) / sizeof(long)];
    for (std::size_t i = 0; i < sizeof words / sizeof *words; ++i)
      words[i] =
          ptrace(PTRACE_PEEKDATA, Pid, reinterpret_cast<void *>(at + i * sizeof(long)), nullptr);
    std::memcpy(&fl, words, sizeof fl);
    return fl;
  }
  // Runs on untraced to its end; its exit code.
  int Finish() {
    ptrace(PTRACE_DETACH, Pid, nullptr, 0);
    // Pid is cleared before the wait, so the destructor can't kill or wait for a process that has
    // already been reaped.
    int pid = Pid;
    Pid = -1;
    return vpt::WaitChild(pid);
  }
};

// Whether a byte range takes in the whole record. Record 70 runs from 109690 up to 111257, and a
// range that holds only part of it does not count. Length 0 means up to the end of the file, as in
// a struct flock.
bool Covers(std::uint64_t start, std::uint64_t length, std::uint64_t record) {
  std::uint64_t at = record * RecordSize;
  return start <= at && (length == 0 || start + length >= at + RecordSize);
}

// The door's upgrade goes in at the moment NAMESYNC, having read the
// record, asks for its write lock: the record must be read again under that
// lock, or the stale copy is written over the upgrade.
TEST_F(Namesync, AnUpgradeWrittenBetweenItsReadAndItsWriteIsKept) {
  // Converted records first, so the block that holds the door's record is
  // read before any of it is locked for writing.
  constexpr int Count = 100, Converted = 64, Held = 70;
  std::vector<vpt::FixtureUser> users;
  for (int i = 0; i < Count; ++i) {
    std::string n = std::to_string(i);
    // Records 0 to 63 already have the name their real name gives, so they need no write. Records
    // 64 to 99 do, the held record 70 among them.
    users.push_back(User(i < Converted ? "REAL " + n : "USER " + n, "Real " + n, 0x10));
  }
  WriteUsers(users);
  std::string before = vpt::ReadFile(Users);

  int out = open((Dir + "/namesync.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  vpt::LaunchOptions launch;
  launch.Program = vpt::BinPath("NAMESYNC");
  launch.Cwd = Dir;
  launch.Out = out;
  launch.Traced = true;
  // Declared in the test's own scope, so that any ASSERT that fails from here on also ends the
  // stopped program.
  Traced namesync(vpt::Launch(launch));
  close(out);
  ASSERT_GT(namesync.Pid, 0);
  bool readHeld = false;
  __ptrace_syscall_info call{};
  for (;;) {
    ASSERT_TRUE(namesync.NextCall(call)) << "NAMESYNC never asked for the record's write lock";
    const std::uint64_t *a = call.entry.args;
    // For pread64, a[2] is the length and a[3] the offset. A read of a whole block counts when
    // record 70 lies fully inside it.
    if (call.entry.nr == SYS_pread64 && Covers(a[3], a[2], Held)) readHeld = true;
    if (call.entry.nr != SYS_fcntl) continue;
    // Takes both kinds of lock, waiting or not, so the test does not depend on which of them
    // NAMESYNC uses.
    if (a[1] != F_OFD_SETLK && a[1] != F_OFD_SETLKW && a[1] != F_SETLK && a[1] != F_SETLKW)
      continue;
    struct flock fl = namesync.Lock(a[2]);
    // Leaves the loop with the program stopped before its lock call has run: it has its copy of
    // the record but not yet the lock.
    if (fl.l_type == F_WRLCK && Covers(fl.l_start, fl.l_len, Held)) break;
  }
  ASSERT_TRUE(readHeld) << "the record was not read before its write lock: no window to test";

  std::string upgraded = before.substr(Held * RecordSize, RecordSize);
  upgraded[451] = 90; // Security
  int fd = open(Users.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Can succeed only while NAMESYNC has no lock on the record, and it has to be released before
  // Finish, or the program would wait for it.
  ASSERT_TRUE(LockRecord(fd, F_WRLCK, Held)) << "NAMESYNC holds the record while it asks";
  ASSERT_EQ(pwrite(fd, upgraded.data(), RecordSize, Held * RecordSize),
            static_cast<ssize_t>(RecordSize));
  ASSERT_TRUE(LockRecord(fd, F_UNLCK, Held));
  close(fd);

  EXPECT_EQ(namesync.Finish(), 0);
  std::string after = vpt::ReadFile(Users);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[Held * RecordSize + 451], 90) << "the upgrade was written over";
  // The held record is measured against its upgraded form, the others against their first state.
  // For the records converted from the start, WithName changes nothing.
  for (int i = 0; i < Count; ++i) {
    std::string was = i == Held ? upgraded : before.substr(i * RecordSize, RecordSize);
    EXPECT_TRUE(after.substr(i * RecordSize, RecordSize) ==
                WithName(was, "REAL " + std::to_string(i)))
        << "record " << i;
  }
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
  // A line of output is about 55 bytes, so 200000 bytes come at around record 3700 of 20000: far
  // enough from both ends for the kill to land in the middle.
  while ((stat(log.c_str(), &st) != 0 || st.st_size < 200000) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  // A child ended by a signal is reported as 128 plus the signal's number, so this also fails when
  // the run ended by itself.
  EXPECT_EQ(vpt::WaitChild(pid), 128 + SIGKILL);

  std::string after = vpt::ReadFile(Users);
  ASSERT_EQ(after.size(), before.size());
  int converted = 0;
  bool untouchedSeen = false;
  for (int i = 0; i < Count; ++i) {
    std::string original = before.substr(i * RecordSize, RecordSize);
    std::string now = after.substr(i * RecordSize, RecordSize);
    // Compares the whole record, so a name without its new length byte, or the reverse, matches
    // neither form and counts as torn.
    bool isConverted = now == WithName(original, "REAL NAME " + std::to_string(i));
    ASSERT_TRUE(isConverted || now == original) << "record " << i << " is torn";
    if (isConverted) {
      // Records are written from the first to the last, so the file must be a converted run
      // followed by an untouched one, with no gap.
      ASSERT_FALSE(untouchedSeen) << "record " << i << " converted after an untouched one";
      ++converted;
    } else {
      untouchedSeen = true;
    }
  }
  // With the next check, proves that the kill fell inside the work; otherwise the loop above would
  // have shown nothing.
  EXPECT_GT(converted, 0);
  EXPECT_LT(converted, Count) << "the run ended before it was killed";
}

} // namespace

// Faults from outside the door: signals at a prompt, a full disk under
// the files the programs write, a USERS.DAT cut short, and line noise from
// the port. Each case runs the real programs and checks what is left on
// disk and on the sysop's terminal.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/gold_level.h"
#include "tests/support/pty.h"
#include "tests/support/users.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t UserSize = 1567;
const std::string CodePrompt = "Enter code: ";
const std::string PasswordPrompt = "Password: ";
const std::string Startup = "Veriport v1.02.xT; Startup.";

vpt::FixtureUser Other() {
  vpt::FixtureUser u = vpt::MaryUser();
  u.RealName = "Mary Jones";
  return u;
}

// Codes before the one the caller redeems, so that it lies past the log's
// few hundred bytes in the file.
std::string CodeFile() {
  std::string file;
  for (int i = 0; i < 40; ++i)
    file += vpt::CodeImage("FILL" + std::to_string(i), i % 3 == 0);
  return file + vpt::CodeImage("ABC123", false) + vpt::CodeImage("LAST", false);
}
constexpr long RedeemedOffset = 40 * 12;

// Byte for byte; a difference is shown by its offset, not as two dumps.
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << at;
}

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// One BBS with the door, John as the caller (record 1) and Mary (record 2).
struct DoorBbs {
  std::string Dir = vpt::TempDir("faults");
  vpt::FixtureBbs Bbs;
  vpt::PtyProgram *P = nullptr;

  DoorBbs() {
    Bbs.Users = {vpt::JohnUser(), Other()};
    vpt::UseGoldLevel(Bbs);
  }
  ~DoorBbs() {
    vpt::Stop(P);
    fs::remove_all(Dir);
  }
  DoorBbs(const DoorBbs &) = delete;
  DoorBbs &operator=(const DoorBbs &) = delete;

  std::string UsersPath() const { return Dir + "/DATA/USERS.DAT"; }
  std::string UsersBefore() const {
    return std::string(UserSize, '\0') + vpt::Bytes(vpt::UserImage(vpt::JohnUser())) +
           vpt::Bytes(vpt::UserImage(Other()));
  }
  std::string Log() const { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  std::string Screen() const { return vpt::ScreenText(P); }

  void Write() {
    vpt::WriteBbs(Dir, Bbs);
    vpt::WriteFile(Dir + "/10CODES.DAT", CodeFile());
  }
  // Starts the door; at the banner's pause on return.
  bool Start(long long fileSizeLimit = -1) {
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    o.FileSizeLimit = fileSizeLimit;
    P = vpt::Start(o);
    return P && WaitPrompt(P, PausePrompt);
  }
  bool ToMenu() {
    Press(P, " ");
    return WaitPrompt(P, MenuPrompt, true);
  }
  // From the menu to the prompt of a service, with `typed` entered.
  bool ToEntry(const std::string &key, const std::string &prompt, const std::string &typed) {
    Press(P, key);
    if (!WaitPrompt(P, prompt, true)) return false;
    for (char c : typed)
      Press(P, std::string(1, c));
    return true;
  }
};

// ---- Signals ----

enum class At { Pause, Menu, LineEditor };

struct SignalCase {
  const char *Name;
  At Where;
  int Signal;
};

// Drives one door to its prompt, signals it, and checks the end.
void SignalAtPrompt(const SignalCase &c) {
  SCOPED_TRACE(c.Name);
  DoorBbs d;
  d.Write();
  ASSERT_TRUE(d.Start()) << d.Screen();
  std::vector<std::string> log = {Startup};
  if (c.Where != At::Pause) {
    ASSERT_TRUE(d.ToMenu()) << d.Screen();
    log.push_back("555-0199");
  }
  if (c.Where == At::LineEditor) {
    ASSERT_TRUE(d.ToEntry("3", CodePrompt, "abc12")) << d.Screen();
    ASSERT_TRUE(AtPrompt(d.P, CodePrompt + "abc12")) << d.Screen();
  }
  vpt::Kill(d.P, c.Signal);
  EXPECT_EQ(vpt::WaitExit(d.P), 1) << "an end by signal is a terminal exit";

  // The exit hook ran once: one notice on a cleared screen, nothing logged.
  std::string screen = d.Screen();
  EXPECT_EQ(Count(vpt::RawOutput(d.P), "Veriport v1.02.xT; Terminal exit."), 1u) << screen;
  EXPECT_NE(screen.find(Notice + "Veriport v1.02.xT; Terminal exit."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("(1-4,Q=Quit)"), std::string::npos) << "screen not cleared\n" << screen;
  ExpectLog(d.Log(), log);
  vpt::ExpectTerminalRestored(d.P);
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.Dir + "/10CODES.DAT"), CodeFile()));
}

TEST(Signals, TermAndHangUpAtEveryPromptEndThroughTheExitHook) {
  const SignalCase cases[] = {
      {"SIGTERM at the pause", At::Pause, SIGTERM},
      {"SIGHUP at the pause", At::Pause, SIGHUP},
      {"SIGTERM at the menu", At::Menu, SIGTERM},
      {"SIGHUP at the menu", At::Menu, SIGHUP},
      {"SIGTERM in the line editor", At::LineEditor, SIGTERM},
      {"SIGHUP in the line editor", At::LineEditor, SIGHUP},
  };
  // Each door is its own process on its own terminal; they run side by side.
  std::vector<std::thread> runs;
  for (const SignalCase &c : cases)
    runs.emplace_back([&c] { SignalAtPrompt(c); });
  for (std::thread &t : runs)
    t.join();
}

// The sysop's terminal goes away under the door (its window closed): the
// door gets SIGHUP and a terminal that fails every write, and must still end
// at once through its exit hook, without spinning on the dead terminal.
TEST(Signals, TheSysopsTerminalClosingEndsTheDoor) {
  DoorBbs d;
  d.Write();
  ASSERT_TRUE(d.Start()) << d.Screen();
  ASSERT_TRUE(d.ToMenu()) << d.Screen();
  // The master end replaced by /dev/null: the pty is hung up, and the
  // descriptor the driver closes later stays a harmless one.
  int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  ASSERT_GE(dup2(null, vpt::MasterFd(d.P)), 0);
  close(null);
  auto start = Clock::now();
  EXPECT_EQ(vpt::WaitExit(d.P, 5000ms), 1);
  EXPECT_LT(Clock::now() - start, 2s);
  ExpectLog(d.Log(), {Startup, "555-0199"});
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
}

// ---- A FIFO where a file should be ----

// Each file the door opens at its start replaced by a FIFO nobody writes:
// the open must not wait for a writer (it once froze there, deaf to every
// signal but SIGKILL); the door ends by itself with the file named.
TEST(FifoFile, EveryFileOfTheStartEndsTheDoorWithItsError) {
  struct Case {
    const char *File; // in the BBS's directory
    bool AfterBanner; // read once the banner's pause is answered
    int Exit;
    const char *Says;
  } cases[] = {
      {"VERIPORT.CFG", false, 9, "Config file \"VERIPORT.CFG\" Not Found."},
      {"RENEGADE.DAT", false, 1, "VPV Error; RENEGADE.DAT File Not Found."},
      {"DATA/NODE1.DAT", false, 5, "access denied"},
      {"NODE1/DORINFO1.DEF", false, 5, "access denied"},
      {"DATA/USERS.DAT", true, 5, "access denied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File);
    DoorBbs d;
    d.Write();
    std::string path = d.Dir + "/" + c.File;
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = d.Dir;
    d.P = vpt::Start(o);
    ASSERT_NE(d.P, nullptr);
    if (c.AfterBanner) {
      ASSERT_TRUE(WaitPrompt(d.P, PausePrompt)) << d.Screen();
      Press(d.P, " ");
    }
    int code = vpt::WaitExit(d.P, 3000ms);
    if (code == -1) { // frozen: a signal must still end it
      vpt::Kill(d.P, SIGTERM);
      code = vpt::WaitExit(d.P, 1000ms);
    }
    EXPECT_EQ(code, c.Exit) << d.Screen();
    EXPECT_NE(d.Screen().find(c.Says), std::string::npos) << d.Screen();
  }
}

// ---- Full disk ----

const std::string ReportPrefix = "Runtime error 101: disk write error: ";

// The report is the last thing on the sysop's screen.
void ExpectReport(vpt::PtyProgram *p, const std::string &report) {
  std::string last;
  for (int row = 25; row >= 1 && last.empty(); --row)
    last = Trimmed(vpt::Row(p, row));
  EXPECT_EQ(last, report) << vpt::ScreenText(p);
}

// A limit on the size of the files the door writes.
struct LimitCase {
  const char *Name;
  long long Limit;
};

// Starts the door under `limit` and enters `typed` at `prompt` of the
// service `key` from the menu.
void EnterUnderLimit(DoorBbs &d, long long limit, const std::string &key, const std::string &prompt,
                     const std::string &typed) {
  ASSERT_TRUE(d.Start(limit)) << d.Screen();
  ASSERT_TRUE(d.ToMenu()) << d.Screen();
  ASSERT_TRUE(d.ToEntry(key, prompt, typed)) << d.Screen();
  vpt::Type(d.P, "\r");
}

// The door ends with a write error on `file` and gives the terminal back.
void ExpectWriteError(DoorBbs &d, const std::string &file) {
  EXPECT_EQ(vpt::WaitExit(d.P), 101);
  ExpectReport(d.P, ReportPrefix + file);
  vpt::ExpectTerminalRestored(d.P);
}

// A log line's length on disk: the stamp, the text, CR LF.
std::size_t LogLineSize(const std::string &text) {
  return std::string("> Tue Mar 05 1996 @ 14:03:09  ").size() + text.size() + 2;
}

// The log fills up while the door logs the entered code: what was logged
// before stays, no part of the failed line is left, nothing is redeemed.
TEST(FullDisk, LogWriteFailsWithoutLosingEarlierLines) {
  const std::string earlier = "> Mon Jan 01 1996 @ 10:00:00  Veriport v1.02.xT; Normal exit.\r\n";
  const long long beforeEntry =
      static_cast<long long>(earlier.size() + LogLineSize(Startup) + LogLineSize("555-0199"));
  const LimitCase cases[] = {
      {"no byte of the line fits", beforeEntry},
      {"half the line fits", beforeEntry + 20},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.Name);
    DoorBbs d;
    d.Write();
    vpt::WriteFile(d.Dir + "/VERIPORT.LOG", earlier);
    ASSERT_NO_FATAL_FAILURE(EnterUnderLimit(d, c.Limit, "3", CodePrompt, "abc123"));
    ExpectWriteError(d, "VERIPORT.LOG");
    std::string now = d.Log();
    EXPECT_EQ(now.rfind(earlier, 0), 0u) << now;
    ExpectLog(now, {"Veriport v1.02.xT; Normal exit.", Startup, "555-0199"});
    EXPECT_TRUE(SameBytes(vpt::ReadFile(d.Dir + "/10CODES.DAT"), CodeFile())) << "a code spent";
    EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
  }
}

// The upgrade's write of the caller's record fails: the record stays as it
// was, whole, and the other records with it.
TEST(FullDisk, UserRecordWriteFailsAndLeavesTheRecordWhole) {
  const LimitCase cases[] = {
      {"at the record's start", static_cast<long long>(UserSize)},
      {"inside the record", static_cast<long long>(UserSize) + 500},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.Name);
    DoorBbs d;
    d.Write();
    ASSERT_NO_FATAL_FAILURE(EnterUnderLimit(d, c.Limit, "2", PasswordPrompt, "same"));
    ExpectWriteError(d, d.UsersPath());
    EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore())) << "a torn record";
    ExpectLog(d.Log(), {Startup, "555-0199"});
  }
}

// Marking the code used fails: the code file stays as it was, so the code
// can still be redeemed, and the caller is not upgraded.
TEST(FullDisk, CodeFileWriteFailsAndLeavesTheCodeUnspent) {
  const LimitCase cases[] = {
      {"at the code's record", RedeemedOffset},
      {"inside the code's record", RedeemedOffset + 5},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.Name);
    DoorBbs d;
    d.Write();
    ASSERT_NO_FATAL_FAILURE(EnterUnderLimit(d, c.Limit, "3", CodePrompt, "abc123"));
    ExpectWriteError(d, "10CODES.DAT");
    EXPECT_TRUE(SameBytes(vpt::ReadFile(d.Dir + "/10CODES.DAT"), CodeFile()))
        << "the code record is torn";
    EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
    ExpectLog(d.Log(), {Startup, "555-0199", "JOHN SMITH; Entered 1-900 Code : abc123"});
  }
}

// PHONELST's list fills up: the numbers written before stay, each on its
// own whole line, and no part of the failed line is left.
TEST(FullDisk, PhoneListWriteFailsKeepingTheNumbersBefore) {
  std::string dir = vpt::TempDir("faults-phonelst");
  vpt::FixtureBbs bbs;
  for (int i = 0; i < 30; ++i) {
    vpt::FixtureUser u = Other();
    u.UserName = "USER " + std::to_string(i);
    u.Phone = "713-555-" + std::to_string(1000 + i); // 12 characters, 14 with CR LF
    bbs.Users.push_back(u);
  }
  vpt::WriteBbs(dir, bbs);
  const struct {
    const char *Name;
    long long Limit;
    std::size_t WholeLines;
  } cases[] = {
      {"at a line's start", 14 * 10, 10},
      {"inside a line", 14 * 10 + 5, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(dir + "/CALLED.TXT");
    vpt::RunOptions o;
    o.Program = vpt::BinPath("PHONELST");
    o.Args = {"CALLED.TXT"};
    o.Cwd = dir;
    o.FileSizeLimit = c.Limit;
    vpt::PtyProgram *p = vpt::Start(o);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vpt::WaitExit(p), 101);
    std::string screen = vpt::ScreenText(p);
    EXPECT_NE(screen.find(ReportPrefix + "CALLED.TXT"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Total Users Processed"), std::string::npos) << screen;
    std::string want;
    for (std::size_t i = 0; i < c.WholeLines; ++i)
      want += "713-555-" + std::to_string(1000 + i) + "\r\n";
    EXPECT_EQ(vpt::ReadFile(dir + "/CALLED.TXT"), want);
    vpt::Stop(p);
  }
  fs::remove_all(dir);
}

// ---- A node stuck behind another's lock ----

// Another node's exclusive lock of record 2 of USERS.DAT, held while the
// door, started with the caller in that record, waits for it in its search
// for the caller.
bool HasOpen(int pid, const std::string &path) {
  std::error_code ec;
  std::string want = fs::canonical(path, ec).string();
  for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(fd.path(), ec).string() == want) return true;
  return false;
}

// The door waits for a lock of `path`: it keeps the file open, which one
// operation on a small file never does for long. `pump` keeps a line read.
bool WaitsWithOpen(vpt::PtyProgram *p, const std::string &path, void (*pump)(int) = nullptr,
                   int line = -1) {
  auto deadline = Clock::now() + 5s;
  int seen = 0;
  while (Clock::now() < deadline) {
    seen = HasOpen(vpt::Pid(p), path) ? seen + 1 : 0;
    if (seen == 10) return true; // open for 100 ms and more
    vpt::Pump(p, 10ms);
    if (pump) pump(line);
  }
  return false;
}

// Takes a lock of `len` bytes from `start` of `path` as another program
// would, on a descriptor of its own; -1 when it cannot.
int HoldLock(const std::string &path, off_t start, off_t len) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = len;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

struct HeldRecord {
  int Fd = -1;
  struct flock Lock {};

  explicit HeldRecord(DoorBbs &d) {
    d.Bbs.Users = {Other(), vpt::JohnUser()};
    d.Write();
    Fd = open(d.UsersPath().c_str(), O_RDWR);
    EXPECT_GE(Fd, 0);
    Lock.l_type = F_WRLCK;
    Lock.l_whence = SEEK_SET;
    Lock.l_start = 2 * UserSize;
    Lock.l_len = UserSize;
    EXPECT_EQ(fcntl(Fd, F_OFD_SETLK, &Lock), 0);
  }
  ~HeldRecord() { close(Fd); }
  HeldRecord(const HeldRecord &) = delete;
  HeldRecord &operator=(const HeldRecord &) = delete;

  // Past the banner, until the door waits for the lock.
  bool DoorWaits(DoorBbs &d) {
    if (!d.Start()) return false;
    vpt::Type(d.P, " "); // the door looks for the caller after the banner
    return WaitsWithOpen(d.P, d.UsersPath());
  }
  void Release() {
    Lock.l_type = F_UNLCK;
    EXPECT_EQ(fcntl(Fd, F_OFD_SETLK, &Lock), 0);
  }
};

// The sysop stops a node that hangs behind a lock another node holds.
TEST(Signals, TermWhileWaitingForARecordLock) {
  DoorBbs d;
  HeldRecord held(d);
  ASSERT_TRUE(held.DoorWaits(d)) << d.Screen();
  vpt::Kill(d.P, SIGTERM);
  EXPECT_EQ(vpt::WaitExit(d.P, 3000ms), 1);
  vpt::ExpectTerminalRestored(d.P);
  ExpectLog(d.Log(), {Startup});
}

// The caller hangs up while the door waits for another program's lock of
// the caller's record: the wait watches the line as a key wait does.
TEST(LockWait, CarrierLostWhileWaitingEndsAsCarrierLoss) {
  DoorBbs d;
  d.Bbs.Users = {vpt::JohnUser(), Other()};
  d.Bbs.Drop.Port = "COM2";
  d.Bbs.Drop.Line = "2400 BAUD,N,8,1";
  d.Write();
  std::string slave;
  int line = vpt::OpenLineMaster(slave);
  ASSERT_GE(line, 0);
  auto drain = [](int fd) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  };
  fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  int held = HoldLock(d.UsersPath(), UserSize, UserSize);
  ASSERT_GE(held, 0);

  vpt::RunOptions o;
  o.Program = vpt::BinPath("veriport");
  o.Cwd = d.Dir;
  o.Env = {"VERIPORT_COM2=" + slave};
  d.P = vpt::Start(o);
  ASSERT_NE(d.P, nullptr);
  auto until = Clock::now() + 8s;
  while (!AtPrompt(d.P, PausePrompt) && Clock::now() < until) {
    vpt::Pump(d.P, 10ms);
    drain(line);
  }
  ASSERT_TRUE(AtPrompt(d.P, PausePrompt)) << d.Screen();
  vpt::Type(d.P, " ");
  ASSERT_TRUE(WaitsWithOpen(d.P, d.UsersPath(), drain, line)) << d.Screen();

  close(line); // the caller hangs up
  auto start = Clock::now();
  EXPECT_EQ(vpt::WaitExit(d.P, 5000ms), 0);
  EXPECT_LT(Clock::now() - start, 3s);
  ExpectLog(d.Log(), {Startup, "Veriport v1.02.xT; Carrier dropped."});
  ExpectTerminalRestored(d.P);
  close(held);
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
}

// A code record another program keeps locked: after 30 s the door ends
// with a run-time error that names the file, and nothing is written.
TEST(LockWait, ThirtySecondsWithoutTheLockEndWithTheFileNamed) {
  DoorBbs d;
  d.Write();
  int held = HoldLock(d.Dir + "/10CODES.DAT", 0, 12);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(d.Start()) << d.Screen();
  ASSERT_TRUE(d.ToMenu()) << d.Screen();
  ASSERT_TRUE(d.ToEntry("3", CodePrompt, "abc123")) << d.Screen();
  vpt::Type(d.P, "\r");
  ASSERT_TRUE(WaitsWithOpen(d.P, d.Dir + "/10CODES.DAT")) << d.Screen();
  auto start = Clock::now();
  int code = -1;
  while (code == -1 && Clock::now() - start < 40s)
    code = vpt::WaitExit(d.P, 200ms);
  EXPECT_EQ(code, 33);
  EXPECT_GT(Clock::now() - start, 28s);
  ExpectReport(d.P, "Runtime error 33: lock violation (held by another program): 10CODES.DAT");
  ExpectTerminalRestored(d.P);
  close(held);
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.Dir + "/10CODES.DAT"), CodeFile()));
  EXPECT_TRUE(SameBytes(vpt::ReadFile(d.UsersPath()), d.UsersBefore()));
  ExpectLog(d.Log(), {Startup, "555-0199", "JOHN SMITH; Entered 1-900 Code : abc123"});
}

// The file is cut inside the caller's record while the door waits for that
// record's lock; the read that follows comes up short.
TEST(ShortFile, UsersFileShorterThanTheCallersRecordIsError100) {
  DoorBbs d;
  HeldRecord held(d);
  ASSERT_TRUE(held.DoorWaits(d)) << d.Screen();
  ASSERT_EQ(ftruncate(held.Fd, 2 * UserSize + 700), 0);
  held.Release();

  EXPECT_EQ(vpt::WaitExit(d.P), 100);
  ExpectReport(d.P, "Runtime error 100: read past end of file: " + d.UsersPath());
  vpt::ExpectTerminalRestored(d.P);
  ExpectLog(d.Log(), {Startup});
  EXPECT_EQ(fs::file_size(d.UsersPath()), 2 * UserSize + 700);
}

// ---- Line noise from the port ----

// The caller's end of COM2, holding the pty's master: it only collects what
// the door sends, so the door's output never stalls.
struct NoisyLine {
  int Master = -1;
  std::string SlaveName;
  std::string Raw;

  NoisyLine() { Master = vpt::OpenLineMaster(SlaveName); }
  ~NoisyLine() { close(Master); }
  NoisyLine(const NoisyLine &) = delete;
  NoisyLine &operator=(const NoisyLine &) = delete;

  // True when bytes came.
  bool Pump() {
    bool got = false;
    char buf[4096];
    for (;;) {
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) return got;
      Raw.append(buf, static_cast<std::size_t>(n));
      got = true;
    }
  }
  void Send(const std::string &bytes) {
    std::size_t done = 0;
    auto deadline = Clock::now() + 5s;
    while (done < bytes.size() && Clock::now() < deadline) {
      ssize_t n = write(Master, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else
        Pump();
    }
    EXPECT_EQ(done, bytes.size());
  }
};

class LineNoise : public ::testing::Test {
protected:
  DoorBbs Bbs;
  NoisyLine Line;
  std::mt19937 Random{19960305}; // fixed: a failure repeats

  void SetUp() override {
    Bbs.Bbs.Drop.Port = "COM2";
    Bbs.Bbs.Drop.Line = "2400 BAUD,N,8,1";
    Bbs.Write();
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Bbs.Dir;
    o.Env = {"VERIPORT_COM2=" + Line.SlaveName};
    Bbs.P = vpt::Start(o);
    ASSERT_NE(Bbs.P, nullptr);
  }

  // Until neither screen has changed for `quiet`.
  void Settle(std::chrono::milliseconds quiet = 300ms) {
    auto deadline = Clock::now() + 5s, still = Clock::now() + quiet;
    while (Clock::now() < still && Clock::now() < deadline) {
      std::size_t before = vpt::RawOutput(Bbs.P).size();
      bool got = Line.Pump();
      vpt::Pump(Bbs.P, 10ms);
      if (got || vpt::RawOutput(Bbs.P).size() != before) still = Clock::now() + quiet;
    }
  }
  bool At(const std::string &prompt) {
    Settle();
    return AtPrompt(Bbs.P, prompt);
  }
  // `count` random bytes, none of `keys` (the keys that act at the prompt);
  // a pipe code that would hang up or reset the line is made harmless.
  std::string Noise(std::size_t count, const std::string &keys) {
    std::string out;
    while (out.size() < count) {
      char c = static_cast<char>(Random() & 0xFF);
      if (keys.find(c) == std::string::npos) out += c;
    }
    for (std::size_t i = 0; i + 2 < out.size(); ++i)
      if ((out[i] == '|' || out[i] == '@') && out[i + 1] == '7' &&
          (out[i + 2] == '4' || out[i + 2] == '5'))
        out[i + 2] = '3';
    return out;
  }
  // A byte at a time, each given a moment for its echo to leave: a key that
  // arrives while the door still sends is dropped by design, and most of
  // the noise would never reach the prompt.
  void SendNoise(const std::string &noise) {
    for (char c : noise) {
      Line.Send(std::string(1, c));
      pollfd p{Line.Master, POLLIN, 0};
      poll(&p, 1, 3);
      Line.Pump();
      vpt::Pump(Bbs.P, 0ms);
    }
  }
  // At the menu every byte redraws it (and may meet a page pause, which the
  // next byte answers); each byte waits for its drawing to end, so that no
  // byte is still queued when the test goes on.
  void SendNoiseAtMenu(const std::string &noise) {
    for (char c : noise) {
      std::size_t before = vpt::RawOutput(Bbs.P).size();
      Line.Send(std::string(1, c));
      auto deadline = Clock::now() + 3s;
      while (Clock::now() < deadline) {
        Line.Pump();
        vpt::Pump(Bbs.P, 5ms);
        if (vpt::RawOutput(Bbs.P).size() != before &&
            (AtPrompt(Bbs.P, MenuPrompt) || AtPrompt(Bbs.P, PausePrompt)))
          break;
      }
    }
  }
  // Answers page pauses and stopped output with a key that does nothing
  // at the menu, until the door is back at it.
  bool BackToMenu() {
    for (int tries = 0; tries < 20; ++tries) {
      if (At(MenuPrompt)) return true;
      Line.Send("x");
    }
    return false;
  }
  std::vector<std::string> Log() { return LogLines(Bbs.Log()); }
};

// Keys that pause or stop the door's output while it still sends, at
// every prompt; the keys of each prompt (Enter: CR and LF) are added to them.
const std::string FlowKeys = "PpSs\x13\x03\x18";

TEST_F(LineNoise, EveryPromptTakesOnlyWhatItAllows) {
  // The banner's pause goes on at any byte.
  ASSERT_TRUE(WaitPrompt(Bbs.P, PausePrompt)) << Bbs.Screen();
  Line.Send(Noise(1, ""));
  ASSERT_TRUE(BackToMenu()) << Bbs.Screen();

  // The menu: nothing but its own keys starts a service.
  SendNoiseAtMenu(Noise(60, FlowKeys + "1234HhQq?"));
  ASSERT_TRUE(BackToMenu()) << Bbs.Screen();
  ExpectLog(Bbs.Log(), {Startup, "555-0199"});

  // The line editor: whatever arrives, the line holds only characters from
  // 32 up, none of the editing keys, at most 255 of them.
  Line.Send("3");
  ASSERT_TRUE(At(CodePrompt)) << Bbs.Screen();
  const std::string noise = Noise(320, FlowKeys + "\r\n\x1b<>");
  SendNoise(noise);
  Settle();
  Line.Send("\r");
  Settle();
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 4u) << Bbs.Log();
  const std::string entered = "JOHN SMITH; Entered 1-900 Code : ";
  std::size_t at = log[2].find(entered);
  ASSERT_NE(at, std::string::npos) << log[2];
  std::string line = log[2].substr(at + entered.size());
  EXPECT_LE(line.size(), 255u);
  for (char c : line) {
    EXPECT_GE(static_cast<unsigned char>(c), 32) << "a control character entered";
    EXPECT_EQ(std::string("[]{}<>|@").find(c), std::string::npos) << "an editing key entered";
    EXPECT_NE(noise.find(c), std::string::npos) << "a byte that never came entered";
  }
  EXPECT_EQ(log[3].find("JOHN SMITH; Invalid 1-900 Code \""), 30u) << log[3];
  ASSERT_TRUE(BackToMenu()) << Bbs.Screen();

  // The password: the caller sees only the mask, never a typed character.
  Line.Send("2");
  ASSERT_TRUE(At(PasswordPrompt)) << Bbs.Screen();
  std::size_t echoFrom = Line.Raw.size();
  SendNoise(Noise(120, FlowKeys + "\r\n\x1b<>|@"));
  Settle();
  std::string echo = Line.Raw.substr(echoFrom);
  EXPECT_FALSE(echo.empty());
  EXPECT_EQ(echo.find_first_not_of("*\b "), std::string::npos) << "echo shows the password";
  Line.Send("\r");
  ASSERT_TRUE(BackToMenu()) << Bbs.Screen();
  log = Log();
  ASSERT_EQ(log.size(), 5u) << Bbs.Log();
  EXPECT_TRUE(IsLogLine(log[4], "JOHN SMITH; Pwd Upgrade Error; Invalid Password")) << log[4];

  // Yes or no: the question waits for its answer through the noise.
  Line.Send("1");
  ASSERT_TRUE(At("Choice : ")) << Bbs.Screen();
  Line.Send("1");
  ASSERT_TRUE(At("Continue with Callback (Y/n) ?")) << Bbs.Screen();
  SendNoise(Noise(100, FlowKeys + "YyNn\r\n"));
  EXPECT_TRUE(At("Continue with Callback (Y/n) ?")) << Bbs.Screen();
  Line.Send("n");
  ASSERT_TRUE(BackToMenu()) << Bbs.Screen();
  EXPECT_NE(Bbs.Screen().find("(Y/n) ?No"), std::string::npos) << Bbs.Screen();

  // And a proper key still ends it.
  Line.Send("q");
  EXPECT_EQ(vpt::WaitExit(Bbs.P), 0);
  log = Log();
  EXPECT_TRUE(IsLogLine(log.back(), "Veriport v1.02.xT; Normal exit.")) << Bbs.Log();
  EXPECT_TRUE(SameBytes(vpt::ReadFile(Bbs.UsersPath()), Bbs.UsersBefore()));
  EXPECT_TRUE(SameBytes(vpt::ReadFile(Bbs.Dir + "/10CODES.DAT"), CodeFile()));
}

} // namespace

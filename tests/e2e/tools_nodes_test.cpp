// The sysop tools on a BBS whose nodes are in use: two codeimp runs into one
// code file while a door redeems from it, NAMESYNC with output nobody reads
// while a door starts, and Ctrl-C or SIGTERM in the middle of a run.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/gold_level.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/users.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t CodeSize = 12, UserSize = 1567;

// Codes of one run: "<tag><6 digits>10" and "...25" alternately, so that
// every code of every run differs.
std::string CodeList(char tag, int count) {
  std::string text;
  char code[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(code, sizeof code, "%c%07d%s\r\n", tag, i, i % 2 ? "25" : "10");
    text += code;
  }
  return text;
}

std::uintmax_t SizeOf(const std::string &path) {
  std::error_code ec;
  std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// Waits until `path` holds more than `bytes`; false after `limit`.
bool GrowsPast(const std::string &path, std::uintmax_t bytes, std::chrono::seconds limit = 30s) {
  auto until = Clock::now() + limit;
  while (SizeOf(path) <= bytes) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// ---- Two codeimp runs into one code file, a door redeeming meanwhile ----

// The records of a code file, checked whole: length 10, Used 0 or 1.
std::vector<std::string> Records(const std::string &file, std::string *fault) {
  std::vector<std::string> codes;
  if (file.size() % CodeSize) *fault = "a torn record at the end";
  for (std::size_t at = 0; at + CodeSize <= file.size(); at += CodeSize) {
    std::string r = file.substr(at, CodeSize);
    if (r[0] != 10 || (r[11] != 0 && r[11] != 1)) *fault = "record " + std::to_string(at / 12);
    codes.push_back(r.substr(1, 10));
  }
  return codes;
}

TEST(TwoCodeimpRuns, KeepEveryCodeOfBothOnceWhileADoorRedeems) {
  for (int size : {1, 3000, 40000, 150000}) {
    SCOPED_TRACE(size);
    std::string a = vpt::TempDir("codeimp-a"), b = vpt::TempDir("codeimp-b");
    // Run A in the door's directory; run B beside it, on the same files.
    vpt::FixtureBbs bbs;
    bbs.Users = {vpt::JohnUser()};
    vpt::UseGoldLevel(bbs);
    vpt::WriteBbs(a, bbs);
    vpt::WriteFile(a + "/10CODES.DAT", vpt::CodeImage("DOORCODE10", false));
    vpt::WriteFile(a + "/25CODES.DAT", "");
    fs::create_symlink(a + "/10CODES.DAT", b + "/10CODES.DAT");
    fs::create_symlink(a + "/25CODES.DAT", b + "/25CODES.DAT");
    vpt::WriteFile(a + "/CODES.TXT", CodeList('A', size));
    vpt::WriteFile(b + "/CODES.TXT", CodeList('B', size));

    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = a;
    vpt::PtyProgram *door = vpt::Start(o);
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(WaitPrompt(door, PausePrompt)) << vpt::ScreenText(door);
    Press(door, " ");
    ASSERT_TRUE(WaitPrompt(door, MenuPrompt, true)) << vpt::ScreenText(door);
    Press(door, "3");
    ASSERT_TRUE(WaitPrompt(door, "Enter code: ", true)) << vpt::ScreenText(door);
    vpt::Type(door, "doorcode10");

    int runA = vpt::Spawn(vpt::BinPath("codeimp"), {}, a, a + "/codeimp.out");
    int runB = vpt::Spawn(vpt::BinPath("codeimp"), {}, b, b + "/codeimp.out");
    // The redeem in the middle of the runs, where they are long enough.
    if (size > 1) {
      EXPECT_TRUE(GrowsPast(a + "/10CODES.DAT", CodeSize));
    }
    vpt::Type(door, "\r");
    ASSERT_TRUE(WaitPrompt(door, PausePrompt)) << vpt::ScreenText(door);
    EXPECT_NE(vpt::ScreenText(door).find("Your Account has been Upgraded."), std::string::npos)
        << vpt::ScreenText(door);
    Press(door, " ");
    EXPECT_EQ(vpt::WaitChild(runA), 0);
    EXPECT_EQ(vpt::WaitChild(runB), 0);
    ASSERT_TRUE(WaitPrompt(door, MenuPrompt, true)) << vpt::ScreenText(door);
    Press(door, "q");
    EXPECT_EQ(vpt::WaitExit(door), 0);
    vpt::Stop(door);

    std::string tens = vpt::ReadFile(a + "/10CODES.DAT");
    ASSERT_GE(tens.size(), CodeSize);
    EXPECT_EQ(tens.substr(0, CodeSize), vpt::CodeImage("DOORCODE10", true));
    for (const char *name : {"10CODES.DAT", "25CODES.DAT"}) {
      SCOPED_TRACE(name);
      std::string fault;
      std::vector<std::string> codes = Records(vpt::ReadFile(a + "/" + name), &fault);
      EXPECT_EQ(fault, "");
      // Each run's codes of this amount, once each, in the run's order.
      std::string marker = name[0] == '1' ? "10" : "25";
      std::map<char, std::vector<std::string>> byRun;
      for (const std::string &c : codes)
        if (c != "DOORCODE10") byRun[c[0]].push_back(c);
      for (char run : {'A', 'B'}) {
        std::vector<std::string> want;
        for (int i = marker == "10" ? 0 : 1; i < size; i += 2) {
          char code[16];
          std::snprintf(code, sizeof code, "%c%07d%s", run, i, marker.c_str());
          want.push_back(code);
        }
        EXPECT_TRUE(byRun[run] == want) << "run " << run << ": " << byRun[run].size() << " of "
                                        << want.size() << " codes, or out of order";
      }
    }
    fs::remove_all(a);
    fs::remove_all(b);
  }
}

// ---- NAMESYNC whose output nobody reads ----

// Where NAMESYNC's output goes and nobody reads it, and how it is read at
// last: a pipe, or a terminal the sysop stopped with Ctrl-S.
struct StalledScreen {
  int Reader = -1;                // the pipe's reading end
  int Pid = -1;                   // NAMESYNC's, on the pipe
  vpt::PtyProgram *Tty = nullptr; // NAMESYNC on the terminal

  void Start(bool terminal, const std::string &dir) {
    if (terminal) {
      vpt::RunOptions o;
      o.Program = vpt::BinPath("NAMESYNC");
      o.Cwd = dir;
      Tty = vpt::Start(o);
      ASSERT_NE(Tty, nullptr);
      // Ctrl-S once it is at work (record 1 converted), and what it
      // printed before is read.
      auto until = Clock::now() + 10s;
      while (vpt::ReadFile(dir + "/DATA/USERS.DAT").compare(UserSize, 12, "\x0bREAL NAME 0") != 0)
        ASSERT_LT(Clock::now(), until) << "NAMESYNC never started";
      vpt::Type(Tty, "\x13");
      vpt::Pump(Tty, 200ms);
      return;
    }
    std::string fifo = dir + "/screen";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Reader, 0);
    Pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, dir, fifo);
  }
  // Reads it all; NAMESYNC's exit code.
  int Finish() {
    if (Tty) {
      vpt::Type(Tty, "\x11");
      int code = vpt::WaitExit(Tty, 30000ms);
      vpt::Stop(Tty);
      return code;
    }
    fcntl(Reader, F_SETFL, 0);
    char buf[65536];
    while (read(Reader, buf, sizeof buf) > 0) {
    }
    close(Reader);
    return vpt::WaitChild(Pid);
  }
};

TEST(NamesyncStalled, HoldsNoLockWhileItsOutputWaits) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a stopped terminal" : "a pipe nobody reads");
    std::string dir = vpt::TempDir("namesync-stalled");
    vpt::FixtureBbs bbs;
    for (int i = 0; i < 4000; ++i) {
      vpt::FixtureUser u = vpt::MaryUser();
      u.UserName = "USER " + std::to_string(i);
      u.RealName = "Real Name " + std::to_string(i);
      bbs.Users.push_back(u);
    }
    vpt::FixtureUser john = vpt::JohnUser();
    john.RealName = "JOHN SMITH"; // found by either name, converted or not
    bbs.Users.push_back(john);
    vpt::WriteBbs(dir, bbs);
    std::string users = dir + "/DATA/USERS.DAT";
    StalledScreen screen;
    ASSERT_NO_FATAL_FAILURE(screen.Start(terminal, dir));

    // Stalled: USERS.DAT no longer changes.
    std::string seen = vpt::ReadFile(users), now;
    for (int still = 0; still < 5;) {
      std::this_thread::sleep_for(100ms);
      now = vpt::ReadFile(users);
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    ASSERT_NE(seen.substr(UserSize, 11), vpt::Bytes(vpt::UserImage(bbs.Users[0])).substr(0, 11))
        << "NAMESYNC never started";
    ASSERT_EQ(seen.substr(4000 * UserSize, 11),
              vpt::Bytes(vpt::UserImage(bbs.Users[3999])).substr(0, 11))
        << "NAMESYNC did not stall";
    // Every byte of USERS.DAT can be locked: NAMESYNC holds no record.
    int fd = open(users.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << "a record stays locked while output waits";
    close(fd);

    // A door starting on another node meanwhile finds its caller.
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = dir;
    vpt::PtyProgram *door = vpt::Start(o);
    ASSERT_NE(door, nullptr);
    EXPECT_TRUE(WaitPrompt(door, PausePrompt)) << vpt::ScreenText(door);
    Press(door, " ");
    EXPECT_TRUE(WaitPrompt(door, MenuPrompt, true)) << vpt::ScreenText(door);
    Press(door, "q");
    EXPECT_EQ(vpt::WaitExit(door), 0);
    vpt::Stop(door);

    // Read at last, NAMESYNC finishes its work.
    EXPECT_EQ(screen.Finish(), 0);
    std::string after = vpt::ReadFile(users);
    EXPECT_EQ(after.substr(4000 * UserSize + 1, 11), "REAL NAME 3") << "record 4000 not converted";
    fs::remove_all(dir);
  }
}

// ---- Ctrl-C and SIGTERM in the middle of a run ----

struct SignalCase {
  const char *Name;
  int Signal;
};

void PrintTo(const SignalCase &c, std::ostream *os) {
  *os << c.Name;
}

class ToolSignal : public ::testing::TestWithParam<SignalCase> {};

// codeimp stops at a whole record: the code files hold a prefix of the
// list's codes, each record whole, and the totals are never shown.
TEST_P(ToolSignal, CodeimpStopsWithEveryCodeWrittenWhole) {
  std::string dir = vpt::TempDir("codeimp-signal");
  constexpr int Count = 1000000;
  vpt::WriteFile(dir + "/CODES.TXT", CodeList('S', Count));
  int pid = vpt::Spawn(vpt::BinPath("codeimp"), {}, dir, dir + "/codeimp.out");
  ASSERT_TRUE(GrowsPast(dir + "/10CODES.DAT", 0));
  kill(pid, GetParam().Signal);
  EXPECT_EQ(vpt::WaitChild(pid), 128 + GetParam().Signal);

  std::string out = vpt::ReadFile(dir + "/codeimp.out");
  EXPECT_EQ(out.find("Totals"), std::string::npos) << "it went on to the end";
  for (const char *name : {"10CODES.DAT", "25CODES.DAT"}) {
    SCOPED_TRACE(name);
    std::string file = vpt::ReadFile(dir + "/" + name);
    ASSERT_EQ(file.size() % CodeSize, 0u) << "a torn record";
    std::size_t records = file.size() / CodeSize;
    EXPECT_LT(records, static_cast<std::size_t>(Count / 2)) << "it went on to the end";
    std::string marker = name[0] == '1' ? "10" : "25";
    std::string want;
    for (std::size_t i = 0; i < records; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "S%07zu%s", 2 * i + (marker == "25"), marker.c_str());
      want += vpt::CodeImage(code, false);
    }
    EXPECT_TRUE(file == want) << "not the list's first codes, whole";
  }
  fs::remove_all(dir);
}

// PHONELST stops at a whole line: its list is the first users' numbers,
// each line whole, and the total is never shown.
TEST_P(ToolSignal, PhonelstStopsWithEveryLineWhole) {
  std::string dir = vpt::TempDir("phonelst-signal");
  vpt::FixtureBbs bbs;
  constexpr int Count = 20000;
  std::vector<std::string> phones;
  for (int i = 0; i < Count; ++i) {
    vpt::FixtureUser u = vpt::MaryUser();
    u.UserName = "USER " + std::to_string(i);
    u.Phone = "555-" + std::to_string(100000 + i);
    phones.push_back(u.Phone);
    bbs.Users.push_back(u);
  }
  vpt::WriteBbs(dir, bbs);
  int pid = vpt::Spawn(vpt::BinPath("PHONELST"), {"PHONES.TXT"}, dir, dir + "/phonelst.out");
  ASSERT_TRUE(GrowsPast(dir + "/PHONES.TXT", 1000));
  kill(pid, GetParam().Signal);
  EXPECT_EQ(vpt::WaitChild(pid), 128 + GetParam().Signal);

  EXPECT_EQ(vpt::ReadFile(dir + "/phonelst.out").find("Total Users Processed"), std::string::npos)
      << "it went on to the end";
  std::string list = vpt::ReadFile(dir + "/PHONES.TXT"), all;
  for (const std::string &phone : phones)
    all += phone + "\r\n";
  EXPECT_LT(list.size(), all.size()) << "it went on to the end";
  EXPECT_TRUE(all.compare(0, list.size(), list) == 0 && list.size() % 12 == 0)
      << "not the first users' numbers, each line whole";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignal,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT},
                                           SignalCase{"Term", SIGTERM}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- A FIFO where a tool's file should be ----

// Each file a tool reads or writes replaced by a FIFO with nobody at its
// other end: the tool ends by itself with the file's error (it once froze
// in the open, deaf to every signal but SIGKILL).
TEST(ToolOnAFifo, EndsWithTheFilesError) {
  struct Case {
    const char *Tool;
    std::vector<std::string> Args;
    const char *Fifo; // in the BBS's directory
    int Exit;
    const char *Says;
  } cases[] = {
      {"codeimp", {}, "CODES.TXT", 5, "access denied: CODES.TXT"},
      {"PHONELST", {"PHONES.TXT"}, "DATA/USERS.DAT", 5, "access denied"},
      {"PHONELST",
       {"PHONES.TXT"},
       "RENEGADE.DAT",
       1,
       "MUST Be Run From Your Main Renegade Directory!"},
      {"PHONELST", {"PHONES.TXT"}, "PHONES.TXT", 5, "access denied: PHONES.TXT"},
      {"NAMESYNC", {}, "RENEGADE.DAT", 1, "MUST Be Run From Your Main Renegade Directory!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Tool) + " on a FIFO " + c.Fifo);
    std::string dir = vpt::TempDir("tool-fifo");
    vpt::FixtureBbs bbs;
    bbs.Users = {vpt::JohnUser()};
    vpt::WriteBbs(dir, bbs);
    vpt::WriteFile(dir + "/CODES.TXT", CodeList('A', 3));
    std::string fifo = dir + "/" + c.Fifo;
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string out = dir + "/tool.out";
    int pid = vpt::Spawn(vpt::BinPath(c.Tool), c.Args, dir, out);
    int status = 0;
    auto until = Clock::now() + 3s;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < until)
      std::this_thread::sleep_for(5ms);
    if (Clock::now() >= until) { // frozen: a signal must still end it
      kill(pid, SIGTERM);
      std::this_thread::sleep_for(500ms);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), c.Exit) << vpt::ReadFile(out);
    EXPECT_NE(vpt::ReadFile(out).find(c.Says), std::string::npos) << vpt::ReadFile(out);
    fs::remove_all(dir);
  }
}

} // namespace

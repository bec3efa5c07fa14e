// The sysop tools stopped where their output or their files are at stake:
// a signal while standard output is a pipe nobody reads, and PHONELST
// killed at random points of its run.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/users.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t CodeSize = 12, UserSize = 1567;
constexpr int Codes = 300000, Users = 20000;

std::string Code(int i) {
  char code[16];
  std::snprintf(code, sizeof code, "K%07d%s", i, i % 2 ? "25" : "10");
  return code;
}

std::string Phone(int i) {
  return "555-" + std::to_string(100000 + i);
}

// A BBS of `Users` callers, each with a number, and a list of `Codes`
// codes: every tool has far more to show than a pipe holds.
struct Bbs {
  std::string Dir = vpt::TempDir("tools-stop");
  std::string UsersBefore;
  Bbs() {
    vpt::FixtureBbs bbs;
    for (int i = 0; i < Users; ++i) {
      vpt::FixtureUser u = vpt::MaryUser();
      u.UserName = "USER " + std::to_string(i);
      u.RealName = "Real Name " + std::to_string(i);
      u.Phone = Phone(i);
      bbs.Users.push_back(u);
    }
    vpt::WriteBbs(Dir, bbs);
    UsersBefore = vpt::ReadFile(Dir + "/DATA/USERS.DAT");
    std::string list;
    for (int i = 0; i < Codes; ++i)
      list += Code(i) + "\r\n";
    vpt::WriteFile(Dir + "/CODES.TXT", list);
  }
  ~Bbs() { fs::remove_all(Dir); }
};

// Empty when what the tool left is whole: a prefix of the records or
// lines a whole run writes, each one whole.
std::string CodesWhole(const std::string &dir) {
  for (const char *name : {"10CODES.DAT", "25CODES.DAT"}) {
    std::string file = vpt::ReadFile(dir + "/" + name);
    if (file.size() % CodeSize) return std::string(name) + ": a torn record";
    bool tens = name[0] == '1';
    for (std::size_t i = 0; i < file.size() / CodeSize; ++i)
      if (file.compare(i * CodeSize, CodeSize, vpt::CodeImage(Code(2 * int(i) + !tens), false)))
        return std::string(name) + ": record " + std::to_string(i);
  }
  return "";
}

// `killed`: a SIGKILL may also have cut the last line where Linux cuts a
// write that makes a file longer, at a page edge of the file.
std::string PhonesWhole(const std::string &dir, bool killed = false) {
  std::string list = vpt::ReadFile(dir + "/PHONES.TXT"), all;
  for (int i = 0; i < Users; ++i)
    all += Phone(i) + "\r\n";
  bool whole = list.size() % 12 == 0 || (killed && list.size() % 4096 == 0);
  if (!whole || all.compare(0, list.size(), list) != 0)
    return "PHONES.TXT is not a whole-line prefix of the list (" + std::to_string(list.size()) +
           " bytes)";
  return "";
}

std::string UsersWhole(const std::string &dir, const std::string &before) {
  std::string after = vpt::ReadFile(dir + "/DATA/USERS.DAT");
  if (after.size() != before.size()) return "USERS.DAT changed its size";
  for (std::size_t n = 1; n <= Users; ++n) {
    std::string original = before.substr(n * UserSize, UserSize);
    std::string converted = original, name = "REAL NAME " + std::to_string(n - 1);
    converted[0] = static_cast<char>(name.size());
    converted.replace(1, name.size(), name);
    std::string now = after.substr(n * UserSize, UserSize);
    if (now != original && now != converted) return "record " + std::to_string(n) + " is torn";
  }
  return "";
}

struct ToolCase {
  const char *Name;
  std::vector<std::string> Args;
};

const ToolCase Tools[] = {{"codeimp", {}}, {"PHONELST", {"PHONES.TXT"}}, {"NAMESYNC", {}}};

std::string FilesWhole(const std::string &tool, const Bbs &bbs) {
  if (tool == "codeimp") return CodesWhole(bbs.Dir);
  if (tool == "PHONELST") return PhonesWhole(bbs.Dir);
  return UsersWhole(bbs.Dir, bbs.UsersBefore);
}

// The exit code within `limit`, or -1 (the child is then killed).
int ExitWithin(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds *took) {
  auto t0 = Clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - t0 > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(1ms);
  }
  *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each tool with its output a pipe nobody reads, once the pipe is full and
// the tool waits on it, then a signal: the tool ends at once, and nothing
// of its files is half written.
TEST(ToolsOnAStalledPipe, EndAtOnceOnEverySignalWithTheirFilesWhole) {
  for (const ToolCase &tool : Tools)
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(tool.Name) + ", signal " + std::to_string(signo));
      Bbs bbs;
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
      vpt::LaunchOptions o;
      o.Program = vpt::BinPath(tool.Name);
      o.Args = tool.Args;
      o.Cwd = bbs.Dir;
      o.Out = pipeFds[1];
      int pid = vpt::Launch(o);
      close(pipeFds[1]);
      ASSERT_GT(pid, 0);

      // Nearly full (a page's worth may stay free) and then still for a
      // while: the tool is stuck on it.
      int capacity = fcntl(pipeFds[0], F_GETPIPE_SZ), queued = 0, before = -1;
      auto until = Clock::now() + 20s;
      while (Clock::now() < until && (queued < capacity - 4096 || queued != before)) {
        before = queued;
        std::this_thread::sleep_for(300ms);
        ioctl(pipeFds[0], FIONREAD, &queued);
      }
      ASSERT_GE(queued, capacity - 4096) << "the pipe never filled";
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it ended with nobody reading";

      kill(pid, signo);
      std::chrono::milliseconds took{};
      EXPECT_EQ(ExitWithin(pid, 5s, &took), 128 + signo);
      EXPECT_LT(took.count(), 1000) << "the stop waited on the output";
      close(pipeFds[0]);
      EXPECT_EQ(FilesWhole(tool.Name, bbs), "");
    }
}

// PHONELST killed at random points of its run: its list is always the
// first users' numbers in whole lines, but for a last line cut at a page
// edge (a known limit). The points are how far the list has got, not
// moments on the clock, which a loaded machine stretches.
TEST(PhonelstKilled, LeavesAWholeLinePrefixWhereverItDies) {
  Bbs bbs;
  vpt::RunResult whole = vpt::Run(vpt::BinPath("PHONELST"), {"PHONES.TXT"}, bbs.Dir);
  ASSERT_EQ(whole.ExitCode, 0);
  ASSERT_EQ(PhonesWhole(bbs.Dir), "");
  const std::string list = bbs.Dir + "/PHONES.TXT";
  const long full = static_cast<long>(fs::file_size(list));

  std::mt19937 random(27);
  std::uniform_int_distribution<long> at(0, full - 1);
  int partial = 0;
  for (int kill = 0; kill < 60; ++kill) {
    long target = at(random);
    SCOPED_TRACE("killed once the list held " + std::to_string(target) + " bytes");
    fs::remove(list); // what the run before left is not this run's
    int pid = vpt::Spawn(vpt::BinPath("PHONELST"), {"PHONES.TXT"}, bbs.Dir, "/dev/null");
    ASSERT_GT(pid, 0);
    // Mid-write or between writes, wherever the kill finds it.
    auto running = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    struct stat st {};
    auto until = Clock::now() + 20s;
    while ((stat(list.c_str(), &st) != 0 || st.st_size < target) && Clock::now() < until &&
           running())
      std::this_thread::sleep_for(20us);
    ::kill(pid, SIGKILL);
    vpt::WaitChild(pid);
    ASSERT_EQ(PhonesWhole(bbs.Dir, true), "");
    std::size_t size = fs::file_size(list);
    if (size > 0 && size < static_cast<std::size_t>(full)) ++partial;
  }
  EXPECT_GT(partial, 10) << "too few kills landed in the middle of the list";
}

} // namespace

// Several nodes at once: eight doors redeeming from one code file, and
// NAMESYNC converting USERS.DAT while doors write their upgrades to it.
// Every record is checked byte for byte against what it may be.
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/gold_level.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int Nodes = 8;
constexpr std::size_t UserSize = 1567;
const std::string CodePrompt = "Enter code: ";
const std::string PasswordPrompt = "Password: ";

using vpt::NodeCaller;
using vpt::NodeName;

// A BBS of `Nodes` nodes, each with its own drop file for its caller.
struct MultiNodeBbs {
  std::string Dir = vpt::TempDir("concurrency");
  vpt::FixtureBbs Bbs;
  std::vector<vpt::PtyProgram *> Doors;

  MultiNodeBbs() { vpt::UseGoldLevel(Bbs); }
  ~MultiNodeBbs() {
    for (vpt::PtyProgram *p : Doors)
      vpt::Stop(p);
    fs::remove_all(Dir);
  }
  MultiNodeBbs(const MultiNodeBbs &) = delete;
  MultiNodeBbs &operator=(const MultiNodeBbs &) = delete;

  std::string UsersPath() const { return Dir + "/DATA/USERS.DAT"; }

  void WriteNodes() {
    vpt::WriteBbs(Dir, Bbs);
    for (int node = 1; node <= Nodes; ++node) {
      std::string dropDir = Dir + "/NODE" + std::to_string(node) + "/";
      vpt::WriteFile(Dir + "/DATA/NODE" + std::to_string(node) + ".DAT",
                     vpt::Bytes(vpt::NodeImage(dropDir)));
      vpt::FixtureDrop drop = Bbs.Drop;
      drop.First = "CALLER";
      drop.Last = NodeName(node);
      vpt::WriteFile(dropDir + "DORINFO1.DEF", vpt::DropFileText(drop));
    }
  }
  // Starts every node's door and brings each, side by side, to `prompt`
  // of the service `key` with `entry` typed but not yet entered.
  void ToEntry(const std::string &key, const std::string &prompt, const std::string &entry) {
    for (int node = 1; node <= Nodes; ++node) {
      vpt::RunOptions o;
      o.Program = vpt::BinPath("veriport");
      o.Args = {"N" + std::to_string(node)};
      o.Cwd = Dir;
      Doors.push_back(vpt::Start(o));
      ASSERT_NE(Doors.back(), nullptr);
    }
    std::vector<std::thread> drivers;
    for (vpt::PtyProgram *p : Doors)
      drivers.emplace_back([=] {
        ASSERT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
        Press(p, " ");
        ASSERT_TRUE(WaitPrompt(p, MenuPrompt, true)) << vpt::ScreenText(p);
        Press(p, key);
        ASSERT_TRUE(WaitPrompt(p, prompt, true)) << vpt::ScreenText(p);
        for (char c : entry)
          Press(p, std::string(1, c));
      });
    for (std::thread &t : drivers)
      t.join();
  }
  // Enter on every node at once; then each door's answer (the screen at
  // its pause) and its normal end.
  std::vector<std::string> EnterAll() {
    for (vpt::PtyProgram *p : Doors)
      vpt::Type(p, "\r");
    std::vector<std::string> screens(Doors.size());
    std::vector<std::thread> drivers;
    for (std::size_t i = 0; i < Doors.size(); ++i)
      drivers.emplace_back([this, i, &screens] {
        vpt::PtyProgram *p = Doors[i];
        EXPECT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
        screens[i] = vpt::ScreenText(p);
        Press(p, " ");
        EXPECT_TRUE(WaitPrompt(p, MenuPrompt, true)) << vpt::ScreenText(p);
        Press(p, "q");
        EXPECT_EQ(vpt::WaitExit(p), 0);
      });
    for (std::thread &t : drivers)
      t.join();
    return screens;
  }
  std::vector<std::string> Log() const { return LogLines(vpt::ReadFile(Dir + "/VERIPORT.LOG")); }
};

std::size_t CountWith(const std::vector<std::string> &lines, const std::string &text) {
  std::size_t n = 0;
  for (const std::string &l : lines)
    if (IsLogLine(l, text)) ++n;
  return n;
}

std::size_t CountOn(const std::vector<std::string> &screens, const std::string &text) {
  std::size_t n = 0;
  for (const std::string &s : screens)
    if (s.find(text) != std::string::npos) ++n;
  return n;
}

// Three unspent copies of one code among others: eight callers enter it
// at the same moment; three are upgraded, five refused, and every record
// of both files is what it must be.
TEST(Concurrency, EightDoorsRedeemOneCodeFile) {
  MultiNodeBbs bbs;
  for (int node = 1; node <= Nodes; ++node)
    bbs.Bbs.Users.push_back(NodeCaller(node));
  bbs.WriteNodes();
  const std::vector<std::pair<std::string, bool>> codes = {
      {"OTHER1", false}, {"SHARED", false}, {"SHARED", true},  {"OTHER2", false},
      {"SHARED", false}, {"OTHER3", true},  {"SHARED", false}, {"OTHER4", false}};
  std::string codeFile;
  for (const auto &[code, used] : codes)
    codeFile += vpt::CodeImage(code, used);
  vpt::WriteFile(bbs.Dir + "/10CODES.DAT", codeFile);

  bbs.ToEntry("3", CodePrompt, "shared");
  std::vector<std::string> screens = bbs.EnterAll();

  EXPECT_EQ(CountOn(screens, "Your Account has been Upgraded."), 3u);
  EXPECT_EQ(CountOn(screens, "Invalid Code!!"), 5u);

  std::string wantCodes;
  for (const auto &[code, used] : codes)
    wantCodes += vpt::CodeImage(code, used || code == "SHARED");
  EXPECT_EQ(vpt::ReadFile(bbs.Dir + "/10CODES.DAT"), wantCodes);

  // The winners' records upgraded, the others' untouched.
  std::string users = vpt::ReadFile(bbs.UsersPath());
  ASSERT_EQ(users.size(), (Nodes + 1) * UserSize);
  EXPECT_EQ(users.substr(0, UserSize), std::string(UserSize, '\0'));
  for (int node = 1; node <= Nodes; ++node) {
    std::string record = users.substr(node * UserSize, UserSize);
    bool won = screens[node - 1].find("Your Account has been Upgraded.") != std::string::npos;
    std::string want = vpt::Bytes(
        vpt::UserImage(won ? vpt::GoldUpgraded(NodeCaller(node), false) : NodeCaller(node)));
    EXPECT_TRUE(record == want) << "node " << node << (won ? " (upgraded)" : " (refused)");
  }

  // Eight sessions' lines, each whole: nothing lost, nothing mixed.
  std::vector<std::string> log = bbs.Log();
  EXPECT_EQ(log.size(), 8u * 5);
  EXPECT_EQ(CountWith(log, "Veriport v1.02.xT; Startup."), 8u);
  EXPECT_EQ(CountWith(log, "Veriport v1.02.xT; Normal exit."), 8u);
  std::size_t accepted = 0, refused = 0;
  for (int node = 1; node <= Nodes; ++node) {
    std::string who = "CALLER " + NodeName(node);
    EXPECT_EQ(CountWith(log, who + "; Entered 1-900 Code : shared"), 1u) << who;
    accepted += CountWith(log, who + "; 1-900 Code \"SHARED\" Accepted; Upgraded to Level C");
    refused += CountWith(log, who + "; Invalid 1-900 Code \"SHARED\"");
  }
  EXPECT_EQ(accepted, 3u);
  EXPECT_EQ(refused, 5u);
}

// NAMESYNC walks a large USERS.DAT while eight doors write their callers'
// upgrades into it. Each caller's record ends upgraded (under its old name
// when the door wrote back after NAMESYNC passed it: the door writes the
// record as it read it at start), every other record is converted, and no
// record is anything else.
TEST(Concurrency, NamesyncWhileDoorsUpgrade) {
  constexpr int Records = 12000;
  MultiNodeBbs bbs;
  std::vector<int> callerAt;
  bbs.Bbs.Users = vpt::NamesyncUsers(Records, Nodes, callerAt);
  bbs.WriteNodes();
  const std::string before = vpt::ReadFile(bbs.UsersPath());

  bbs.ToEntry("2", PasswordPrompt, "same");
  // Enter once NAMESYNC has shown about half the file (some 50 bytes a
  // record), between the fourth and the fifth caller.
  std::string out = bbs.Dir + "/namesync.out";
  int pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, bbs.Dir, out);
  auto deadline = Clock::now() + 10s;
  struct stat st {};
  while ((stat(out.c_str(), &st) != 0 || st.st_size < 50 * Records / 2) && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  std::vector<std::string> screens = bbs.EnterAll();
  EXPECT_EQ(vpt::WaitChild(pid), 0);
  EXPECT_EQ(CountOn(screens, "Your Account has been Upgraded."), 8u);

  int staleNames = 0;
  EXPECT_EQ(vpt::NamesyncFault(before, vpt::ReadFile(bbs.UsersPath()), callerAt, staleNames), -1)
      << "a record converted or upgraded is lost, or torn";
  std::vector<std::string> log = bbs.Log();
  for (int node = 1; node <= Nodes; ++node)
    EXPECT_EQ(CountWith(log, "CALLER " + NodeName(node) + "; Pwd Upgraded to Level C."), 1u);
  // Which records NAMESYNC passed first is up to the race; shown, not
  // checked.
  std::printf("callers' records written back after NAMESYNC passed them: %d of %d\n", staleNames,
              Nodes);
}

} // namespace

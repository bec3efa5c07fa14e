// Nodes on two machines sharing one BBS tree over GlusterFS: two mounts of
// one volume (withvolume.sh makes them) stand for the two machines, and
// drive C: of each door is its own mount. Doors on both redeem the same
// codes, upgrade the same caller one machine after the other, redeem while
// codeimp imports on the other machine, and upgrade while NAMESYNC
// converts USERS.DAT there; nothing may be accepted twice or lost.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "door/upgrades.h"
#include "platform/files/files.h"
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

constexpr std::size_t UserSize = 1567, CodeSize = 12;
const std::string CodePrompt = "Enter code: ";
const std::string PasswordPrompt = "Password: ";
const std::string Accepted = "Your Account has been Upgraded.";
const std::string Refused = "Invalid Code!!";

// The two mounts, from withvolume.sh.
std::vector<std::string> Mounts() {
  const char *v = std::getenv("VERIPORT_GLUSTER_MOUNTS");
  std::string s = v ? v : "";
  std::size_t colon = s.find(':');
  if (colon == std::string::npos) return {};
  return {s.substr(0, colon), s.substr(colon + 1)};
}

// One BBS tree on the volume, in a directory of its own, whose files name
// each other by DOS paths on drive C:, so that each mount is C: of the
// doors that run on it.
struct SharedBbs {
  std::vector<std::string> Mount = Mounts();
  std::string Sub;
  vpt::FixtureBbs Bbs;
  std::vector<vpt::PtyProgram *> Doors;

  explicit SharedBbs(const std::string &name) : Sub(name) {
    vpt::UseGoldLevel(Bbs);
    fs::remove_all(Dir(0));
  }
  ~SharedBbs() {
    for (vpt::PtyProgram *p : Doors)
      vpt::Stop(p);
    if (!Mount.empty()) fs::remove_all(Dir(0));
  }
  SharedBbs(const SharedBbs &) = delete;
  SharedBbs &operator=(const SharedBbs &) = delete;

  // The tree as machine `m` sees it.
  std::string Dir(int m) const { return Mount.at(m) + "/" + Sub; }
  std::string Dos() const { return "C:\\" + Sub + "\\"; }

  // The BBS with `nodes` nodes, node k's caller "CALLER <k's letter>"
  // unless the drop files are all for `caller`.
  void Write(int nodes, const std::string &caller = "") {
    std::string d = Dir(0);
    fs::create_directories(d + "/DATA");
    vpt::WriteFile(d + "/RENEGADE.DAT",
                   vpt::Bytes(vpt::BbsImage(Dos() + "DATA\\", Bbs.Levels, Bbs.SecurityValues)));
    std::string users(UserSize, '\0');
    for (const vpt::FixtureUser &u : Bbs.Users)
      users += vpt::Bytes(vpt::UserImage(u));
    vpt::WriteFile(d + "/DATA/USERS.DAT", users);
    vpt::WriteFile(d + "/VERIPORT.CFG", "RENEGADEDIR=" + Dos() + "\r\n" + Bbs.Config);
    for (int node = 1; node <= nodes; ++node) {
      std::string n = "NODE" + std::to_string(node);
      fs::create_directories(d + "/" + n);
      vpt::WriteFile(d + "/DATA/" + n + ".DAT", vpt::Bytes(vpt::NodeImage(Dos() + n + "\\")));
      vpt::FixtureDrop drop = Bbs.Drop;
      drop.First = "CALLER";
      drop.Last = vpt::NodeName(node);
      if (!caller.empty()) {
        drop.First = caller.substr(0, caller.find(' '));
        drop.Last = caller.substr(caller.find(' ') + 1);
      }
      vpt::WriteFile(d + "/" + n + "/DORINFO1.DEF", vpt::DropFileText(drop));
    }
  }

  // The door of node `node` on machine `m`, brought to its menu.
  vpt::PtyProgram *Door(int m, int node) {
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = {"N" + std::to_string(node)};
    o.Cwd = Dir(m);
    o.Env = {"VERIPORT_DRIVE_C=" + Mount.at(m)};
    vpt::PtyProgram *p = vpt::Start(o);
    if (!p) return nullptr;
    Doors.push_back(p);
    if (!WaitPrompt(p, PausePrompt)) return nullptr;
    Press(p, " ");
    if (!WaitPrompt(p, MenuPrompt, true)) return nullptr;
    return p;
  }

  std::vector<std::string> Log() const { return LogLines(vpt::ReadFile(Dir(0) + "/VERIPORT.LOG")); }
};

// Enters `code` at the $10.00 code prompt of a door at its menu; true when
// it was accepted. The door is back at its menu afterwards.
bool Redeem(vpt::PtyProgram *p, const std::string &code) {
  Press(p, "3");
  EXPECT_TRUE(WaitPrompt(p, CodePrompt, true)) << vpt::ScreenText(p);
  vpt::Type(p, code + "\r");
  EXPECT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
  // The answer of this round is the lower one on the screen.
  std::string screen = vpt::ScreenText(p);
  std::size_t yes = screen.rfind(Accepted), no = screen.rfind(Refused);
  bool accepted = yes != std::string::npos && (no == std::string::npos || yes > no);
  EXPECT_TRUE(accepted || no != std::string::npos) << screen;
  Press(p, " ");
  EXPECT_TRUE(WaitPrompt(p, MenuPrompt, true)) << vpt::ScreenText(p);
  return accepted;
}

void Quit(vpt::PtyProgram *p) {
  Press(p, "q");
  EXPECT_EQ(vpt::WaitExit(p), 0) << vpt::ScreenText(p);
}

std::size_t CountWith(const std::vector<std::string> &lines, const std::string &text) {
  std::size_t n = 0;
  for (const std::string &l : lines)
    n += IsLogLine(l, text);
  return n;
}

class SharedTree : public ::testing::Test {
protected:
  void SetUp() override {
    if (Mounts().empty())
      FAIL() << "run through tests/glusterfs/withvolume.sh, which mounts the volume";
  }
};

// The races below, one step at a time through the door's own redeem:
// machine 2 has read the code file, machine 1 redeems a code, and machine
// 2 redeems the same code right after (refused); machine 1 appends a code
// as codeimp does, and machine 2 redeems it right after (accepted).
TEST_F(SharedTree, ARedeemSeesWhatTheOtherMachineJustWrote) {
  constexpr int Probes = 10;
  SharedBbs bbs("PROBES");
  fs::create_directories(bbs.Dir(0));
  const std::string on1 = bbs.Dir(0) + "/10CODES.DAT", on2 = bbs.Dir(1) + "/10CODES.DAT";
  std::string codes;
  for (int i = 0; i < Probes; ++i)
    codes += vpt::CodeImage("PROBE" + std::to_string(i), false);
  vpt::WriteFile(on1, codes);
  int twice = 0, unseen = 0;
  for (int i = 0; i < Probes; ++i) {
    std::string code = "PROBE" + std::to_string(i), added = "ADDED" + std::to_string(i);
    EXPECT_FALSE(vp::RedeemCode(on2, "NOSUCHCODE"));
    EXPECT_TRUE(vp::RedeemCode(on1, code));
    twice += vp::RedeemCode(on2, code);
    vp::dos::RecordFile f;
    ASSERT_TRUE(vp::dos::OpenRecords(f, on1, CodeSize, vp::dos::Access::ReadWrite));
    vp::dos::AppendRecords(f, vpt::CodeImage(added, false).data(), 1);
    vp::dos::CloseRecords(f);
    unseen += !vp::RedeemCode(on2, added);
  }
  EXPECT_EQ(twice, 0) << "of " << Probes
                      << " codes redeemed on one machine, accepted again on the other";
  EXPECT_EQ(unseen, 0) << "of " << Probes
                       << " codes appended on one machine, not there yet on the other";
}

// veriport --check on one machine of the shared tree: the install can
// run, and each file the nodes share is named as on GlusterFS with the
// settings it needs.
TEST_F(SharedTree, TheInstallCheckNamesGlusterfsAndItsSettings) {
  SharedBbs bbs("CHECK");
  bbs.Bbs.Users = {vpt::NodeCaller(1)};
  bbs.Write(1);
  vpt::WriteFile(bbs.Dir(0) + "/10CODES.DAT", vpt::CodeImage("CODE", false));
  vpt::RunResult r = vpt::Run(vpt::BinPath("veriport"), {"--check"}, bbs.Dir(1),
                              {"VERIPORT_DRIVE_C=" + bbs.Mount[1]});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  for (const std::string file : {"USERS.DAT", "10CODES.DAT"}) {
    std::size_t at = r.Output.find("WARN  " + file);
    ASSERT_NE(at, std::string::npos) << r.Output;
    std::string line = r.Output.substr(at, r.Output.find('\n', at) - at);
    EXPECT_NE(line.find("on GlusterFS: "), std::string::npos) << line;
    EXPECT_NE(line.find("-o direct-io-mode=enable,attribute-timeout=0"), std::string::npos) << line;
    EXPECT_NE(line.find("(fuse.glusterfs, "), std::string::npos) << line;
  }
}

// Eight doors, four on each machine, each redeeming a code that the code
// file holds twelve copies of until it is refused: twelve accepted in all,
// every copy spent, and each caller's record carries every upgrade its
// door was given.
TEST_F(SharedTree, DoorsOnBothMachinesRedeemEachCodeOnce) {
  constexpr int Nodes = 8, Copies = 12;
  SharedBbs bbs("REDEEM");
  for (int node = 1; node <= Nodes; ++node)
    bbs.Bbs.Users.push_back(vpt::NodeCaller(node));
  bbs.Write(Nodes);
  std::string codes = vpt::CodeImage("OTHER1", false);
  for (int i = 0; i < Copies; ++i)
    codes += vpt::CodeImage("SHARED", false);
  codes += vpt::CodeImage("OTHER2", false);
  vpt::WriteFile(bbs.Dir(0) + "/10CODES.DAT", codes);

  std::vector<vpt::PtyProgram *> doors(Nodes);
  std::vector<int> accepted(Nodes, 0);
  std::vector<std::thread> drivers;
  for (int i = 0; i < Nodes; ++i)
    doors[i] = bbs.Door(i % 2, i + 1);
  for (int i = 0; i < Nodes; ++i)
    ASSERT_NE(doors[i], nullptr) << "node " << i + 1;
  for (int i = 0; i < Nodes; ++i)
    drivers.emplace_back([&, i] {
      for (int round = 0; round <= Copies && Redeem(doors[i], "shared"); ++round)
        ++accepted[i];
      Quit(doors[i]);
    });
  for (std::thread &t : drivers)
    t.join();

  int total = 0;
  for (int n : accepted)
    total += n;
  EXPECT_EQ(total, Copies) << "a code redeemed on one machine was taken as unspent on the other";

  std::string want = vpt::CodeImage("OTHER1", false);
  for (int i = 0; i < Copies; ++i)
    want += vpt::CodeImage("SHARED", true);
  want += vpt::CodeImage("OTHER2", false);
  EXPECT_TRUE(vpt::ReadFile(bbs.Dir(1) + "/10CODES.DAT") == want) << "the code file";

  std::string users = vpt::ReadFile(bbs.Dir(1) + "/DATA/USERS.DAT");
  ASSERT_EQ(users.size(), (Nodes + 1) * UserSize);
  for (int i = 0; i < Nodes; ++i) {
    vpt::FixtureUser u = vpt::NodeCaller(i + 1);
    if (accepted[i] > 0) u = vpt::GoldUpgraded(u, false, accepted[i]);
    EXPECT_TRUE(users.substr((i + 1) * UserSize, UserSize) == vpt::Bytes(vpt::UserImage(u)))
        << "node " << i + 1 << ", " << accepted[i] << " upgrades";
  }
  std::vector<std::string> log = bbs.Log();
  std::size_t logged = 0;
  for (int i = 0; i < Nodes; ++i)
    logged += CountWith(log, "CALLER " + vpt::NodeName(i + 1) +
                                 "; 1-900 Code \"SHARED\" Accepted; Upgraded to Level C");
  EXPECT_EQ(logged, static_cast<std::size_t>(Copies));
  EXPECT_EQ(CountWith(log, "Veriport v1.02.xT; Normal exit."), static_cast<std::size_t>(Nodes));
}

// One caller upgraded on one machine, then on the other, and so on: each
// door reads the record the other machine wrote, never a copy cached
// before, so no upgrade is lost.
TEST_F(SharedTree, TheSameCallerUpgradedOnOneMachineAfterTheOther) {
  constexpr int Rounds = 6;
  SharedBbs bbs("SAMECALLER");
  bbs.Bbs.Users = {vpt::NodeCaller(1)};
  bbs.Write(1);
  std::string codes;
  for (int r = 1; r <= Rounds; ++r)
    codes += vpt::CodeImage("ROUND" + std::to_string(r), false);
  vpt::WriteFile(bbs.Dir(0) + "/10CODES.DAT", codes);
  // Both machines have read the files before.
  for (int m : {0, 1}) {
    vpt::ReadFile(bbs.Dir(m) + "/DATA/USERS.DAT");
    vpt::ReadFile(bbs.Dir(m) + "/10CODES.DAT");
  }

  for (int r = 1; r <= Rounds; ++r) {
    vpt::PtyProgram *door = bbs.Door(r % 2, 1);
    ASSERT_NE(door, nullptr) << "round " << r;
    EXPECT_TRUE(Redeem(door, "round" + std::to_string(r))) << "round " << r;
    Quit(door);
  }
  EXPECT_TRUE(vpt::ReadFile(bbs.Dir(0) + "/DATA/USERS.DAT").substr(UserSize) ==
              vpt::Bytes(vpt::UserImage(vpt::GoldUpgraded(vpt::NodeCaller(1), false, Rounds))))
      << "an upgrade made on one machine was lost on the other";
}

// codeimp on one machine adds codes while doors on the other redeem codes
// that were there before; then a door on the other machine redeems the
// last code imported, at once. Every code is there once, in order, each
// record whole.
TEST_F(SharedTree, CodeimpOnOneMachineWhileDoorsRedeemOnTheOther) {
  constexpr int Doors = 4, Imported = 20000;
  SharedBbs bbs("CODEIMP");
  for (int node = 1; node <= Doors + 1; ++node)
    bbs.Bbs.Users.push_back(vpt::NodeCaller(node));
  bbs.Write(Doors + 1);
  std::string before;
  for (int i = 1; i <= 2 * Doors; ++i)
    before += vpt::CodeImage("BEFORE" + std::to_string(i), false);
  vpt::WriteFile(bbs.Dir(0) + "/10CODES.DAT", before);
  std::string list;
  std::vector<std::string> imported;
  char code[16];
  for (int i = 0; i < Imported; ++i) {
    std::snprintf(code, sizeof code, "I%07d10", i);
    imported.emplace_back(code);
    list += imported.back() + "\r\n";
  }
  vpt::WriteFile(bbs.Dir(0) + "/CODES.TXT", list);

  std::vector<vpt::PtyProgram *> doors;
  for (int i = 0; i < Doors; ++i) {
    doors.push_back(bbs.Door(1, i + 1));
    ASSERT_NE(doors.back(), nullptr);
  }
  int importer = vpt::Spawn(vpt::BinPath("codeimp"), {}, bbs.Dir(0), bbs.Dir(0) + "/codeimp.out",
                            {"VERIPORT_DRIVE_C=" + bbs.Mount[0]});
  // Once the import is under way.
  std::string tens = bbs.Dir(0) + "/10CODES.DAT";
  auto until = Clock::now() + 30s;
  struct stat st {};
  while ((::stat(tens.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(before.size())) &&
         Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  std::vector<std::thread> drivers;
  std::vector<int> accepted(Doors, 0);
  for (int i = 0; i < Doors; ++i)
    drivers.emplace_back(
        [&, i] { accepted[i] = Redeem(doors[i], "before" + std::to_string(i + 1)); });
  for (std::thread &t : drivers)
    t.join();
  bool importing = vpt::WaitChild(importer) == 0;
  EXPECT_TRUE(importing) << vpt::ReadFile(bbs.Dir(0) + "/codeimp.out");
  for (int i = 0; i < Doors; ++i) {
    EXPECT_EQ(accepted[i], 1) << "node " << i + 1;
    Quit(doors[i]);
  }
  // The other machine sees the imported codes as soon as codeimp is done.
  vpt::PtyProgram *last = bbs.Door(1, Doors + 1);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(Redeem(last, imported.back()))
      << "a code imported on one machine was not there on the other";
  Quit(last);

  std::string want;
  for (int i = 1; i <= 2 * Doors; ++i)
    want += vpt::CodeImage("BEFORE" + std::to_string(i), i <= Doors);
  for (const std::string &c : imported)
    want += vpt::CodeImage(c, &c == &imported.back());
  std::string got = vpt::ReadFile(tens);
  EXPECT_EQ(got.size(), want.size());
  for (std::size_t at = 0; at < want.size() && at < got.size(); at += CodeSize)
    if (got.compare(at, CodeSize, want, at, CodeSize) != 0) {
      ADD_FAILURE() << "record " << at / CodeSize << " of 10CODES.DAT is not what it must be";
      break;
    }
}

// NAMESYNC converts USERS.DAT on one machine while doors on the other write
// their callers' upgrades into it: every caller's record ends upgraded (as
// the door read it at start, or converted after it), every other record
// converted, none torn.
TEST_F(SharedTree, NamesyncOnOneMachineWhileDoorsUpgradeOnTheOther) {
  constexpr int Doors = 4, Records = 3000;
  SharedBbs bbs("NAMESYNC");
  std::vector<int> callerAt;
  bbs.Bbs.Users = vpt::NamesyncUsers(Records, Doors, callerAt);
  bbs.Write(Doors);
  const std::string before = vpt::ReadFile(bbs.Dir(0) + "/DATA/USERS.DAT");

  std::vector<vpt::PtyProgram *> doors;
  for (int node = 1; node <= Doors; ++node) {
    doors.push_back(bbs.Door(1, node));
    ASSERT_NE(doors.back(), nullptr);
    Press(doors.back(), "2");
    ASSERT_TRUE(WaitPrompt(doors.back(), PasswordPrompt, true)) << vpt::ScreenText(doors.back());
    vpt::Type(doors.back(), "same");
  }
  std::string out = bbs.Dir(0) + "/namesync.out";
  int pid = vpt::Spawn(vpt::BinPath("NAMESYNC"), {}, bbs.Dir(0), out,
                       {"VERIPORT_DRIVE_C=" + bbs.Mount[0]});
  // Enter once NAMESYNC has shown about a third of the file (some 50 bytes
  // a record).
  auto until = Clock::now() + 30s;
  struct stat st {};
  while ((::stat(out.c_str(), &st) != 0 || st.st_size < 50 * Records / 3) && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  for (vpt::PtyProgram *p : doors)
    vpt::Type(p, "\r");
  for (vpt::PtyProgram *p : doors) {
    EXPECT_TRUE(WaitPrompt(p, PausePrompt)) << vpt::ScreenText(p);
    EXPECT_NE(vpt::ScreenText(p).find(Accepted), std::string::npos) << vpt::ScreenText(p);
    Press(p, " ");
    EXPECT_TRUE(WaitPrompt(p, MenuPrompt, true));
    Quit(p);
  }
  EXPECT_EQ(vpt::WaitChild(pid), 0) << vpt::ReadFile(out).substr(0, 400);

  int stale = 0;
  EXPECT_EQ(
      vpt::NamesyncFault(before, vpt::ReadFile(bbs.Dir(1) + "/DATA/USERS.DAT"), callerAt, stale),
      -1)
      << "a record converted or upgraded is lost, or torn";
}

} // namespace

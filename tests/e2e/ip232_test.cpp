// The door on COM2 set to an ip232 line, behind our modem-emulator peer on
// loopback: the whole call-back through the emulator (hang-up by DTR, the
// modem commands, CONNECT with DCD, the password, the upgrade), carrier loss
// by DCD, byte 255 both ways, a handed-over socket, and no connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/ip232peer.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vpt::PeerEvent;
using vpt::PeerRecord;

// A password holding byte 255: the upgrade happens only if the caller's
// 255 reached the door as one byte.
const std::string Password = "SEC\xFFRET";
const std::string HangupScreen = "Now hang up \xFF and wait.\r\n";

vpt::FixtureUser John() {
  vpt::FixtureUser u;
  u.UserName = "JOHN SMITH";
  u.RealName = "JOHN SMITH";
  u.Password = Password;
  u.Phone = "555-123-4567";
  u.Security = 10;
  u.Filler = 0xA5;
  return u;
}

class Ip232Door : public ::testing::Test {
protected:
  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::Ip232Peer *Peer = nullptr;
  vpt::PtyProgram *Door = nullptr;
  std::size_t Seen = 0; // of the caller's plain text, already waited past

  void SetUp() override {
    Dir = vpt::TempDir("ip232");
    Bbs.Users = {John()};
    vpt::FixtureLevel b;
    b.Letter = 'B';
    b.NewSecurity = 30;
    b.NewSecondSecurity = 3;
    Bbs.Levels = {b};
    Bbs.SecurityValues.assign(31, 0);
    Bbs.SecurityValues[30] = 3000;
    Bbs.Drop.Port = "COM2";
    Bbs.Drop.Line = "2400 BAUD,N,8,1";
    Bbs.Drop.Graphics = 1;
  }
  void TearDown() override {
    vpt::Stop(Door);
    vpt::StopPeer(Peer);
    std::filesystem::remove_all(Dir);
  }
  void StartPeer(const vpt::PeerScript &script) {
    Peer = vpt::StartPeer(script);
    ASSERT_NE(Peer, nullptr);
  }
  void StartDoor(const std::string &setting) {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions opts;
    opts.Program = vpt::BinPath("veriport");
    opts.Cwd = Dir;
    opts.Env = {"VERIPORT_COM2=" + setting};
    Door = vpt::Start(opts);
    ASSERT_NE(Door, nullptr);
  }
  // Waits until `text` is among what reached the caller since the last
  // wait, keeping the local terminal drained; then a moment more, so that
  // the door sits at its key wait.
  bool CallerSees(const std::string &text, std::chrono::milliseconds timeout = 8000ms) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      vpt::Pump(Door, 10ms);
      std::string plain = vpt::WithoutEscapes(vpt::PeerSnapshot(Peer).CallerData);
      std::size_t at = plain.find(text, Seen);
      if (at != std::string::npos) {
        Seen = at + text.size();
        vpt::Pump(Door, 100ms);
        return true;
      }
    }
    return false;
  }
  void Key(const std::string &keys) { vpt::PeerSendData(Peer, keys); }
  // One key at a time, each after the echo of the one before: a key that
  // comes while the echo is still going out is taken for a stop key.
  void Type(const std::string &keys) {
    for (char c : keys) {
      std::size_t sent = vpt::PeerSnapshot(Peer).CallerData.size();
      Key(std::string(1, c));
      EXPECT_TRUE(
          vpt::WaitForPeer(Peer, [&](const PeerRecord &r) { return r.CallerData.size() > sent; }));
      vpt::Pump(Door, 30ms);
    }
  }
  std::string Caller() { return vpt::WithoutEscapes(vpt::PeerSnapshot(Peer).CallerData); }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  bool LogHas(const std::string &text) {
    for (const std::string &line : doordrv::LogLines(Log()))
      if (doordrv::IsLogLine(line, text)) return true;
    return false;
  }
  // From the banner to the number menu: main-menu key 1.
  void ToNumberMenu() {
    ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
    Key("\r");
    ASSERT_TRUE(CallerSees(doordrv::MenuPrompt)) << Caller();
    Key("1");
    ASSERT_TRUE(CallerSees("Choice : ")) << Caller();
  }
  // From the banner to the dialer: the number on file, yes, and Enter at
  // the hang-up notice.
  void AskForCallback() {
    ToNumberMenu();
    Key("1");
    ASSERT_TRUE(CallerSees("Continue with Callback (Y/n) ?")) << Caller();
    Key("\r");
    ASSERT_TRUE(CallerSees("Hit Return when Ready to disconnect.")) << Caller();
    ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
    Key("\r");
  }
};

std::size_t IndexOf(const PeerRecord &r, PeerEvent::Kind kind, std::size_t from = 0) {
  for (std::size_t i = from; i < r.Events.size(); i++)
    if (r.Events[i].What == kind) return i;
  return r.Events.size();
}

// The data bytes among events [from, to).
std::string DataBetween(const PeerRecord &r, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < r.Events.size(); i++)
    if (r.Events[i].What == PeerEvent::Data) out += static_cast<char>(r.Events[i].Byte);
  return out;
}

TEST_F(Ip232Door, CallbackThroughTheEmulatorThenCarrierLossByDcd) {
  vpt::PeerScript script;
  script.DialResults = {"CONNECT 2400"};
  StartPeer(script);
  vpt::WriteFile(Dir + "/VPHANGUP.ASC", HangupScreen);
  StartDoor(vpt::PeerSetting(Peer));
  AskForCallback();

  // The door's display file reaches the caller with its 255 as one byte.
  PeerRecord before = vpt::PeerSnapshot(Peer);
  EXPECT_NE(before.CallerData.find(HangupScreen), std::string::npos);
  EXPECT_NE(before.Raw.find("Now hang up \xFF\xFF and wait."), std::string::npos);

  // The dialer: good-bye, DTR low (the emulator hangs up), DTR high, the
  // init string, the dial string; CONNECT raises DCD.
  ASSERT_TRUE(vpt::WaitForPeer(
      Peer, [](const PeerRecord &r) { return r.Online && r.Commands.size() == 2; }, 30s))
      << vpt::PeerSnapshot(Peer).Commands.size();
  ASSERT_TRUE(CallerSees("to Continue.", 15s)) << Caller();
  PeerRecord r = vpt::PeerSnapshot(Peer);
  EXPECT_EQ(r.Commands, (std::vector<std::string>{"ATZ", "ATDT555-123-4567"}));
  EXPECT_EQ(r.Events.at(0).What, PeerEvent::DtrHigh) << "DTR is raised when the door starts";
  std::size_t low = IndexOf(r, PeerEvent::DtrLow);
  ASSERT_LT(low, r.Events.size()) << "the door hangs up by dropping DTR";
  std::string sentBefore = DataBetween(r, 0, low);
  const std::string goodbye = "Hanging up...see ya in a minute!\n\r";
  ASSERT_GE(sentBefore.size(), goodbye.size());
  EXPECT_EQ(sentBefore.substr(sentBefore.size() - goodbye.size()), goodbye);
  std::size_t high = IndexOf(r, PeerEvent::DtrHigh, low);
  ASSERT_LT(high, r.Events.size());
  EXPECT_EQ(DataBetween(r, low, high), "") << "nothing is sent while DTR is down";
  std::string commands = DataBetween(r, high, r.Events.size());
  EXPECT_EQ(commands.find("ATZ\r"), 0u) << commands;
  EXPECT_NE(commands.find("ATDT555-123-4567\r"), std::string::npos) << commands;
  EXPECT_EQ(IndexOf(r, PeerEvent::DtrLow, high), r.Events.size()) << "one hang-up only";
  EXPECT_TRUE(LogHas("Initialized Modem; \"ATZ\"")) << Log();
  EXPECT_TRUE(LogHas("Dialed JOHN SMITH; \"555-123-4567\"")) << Log();
  EXPECT_TRUE(LogHas("CONNECT 2400")) << Log();

  // On the new connection: Enter, the one try at the password, the upgrade.
  Key("\r");
  ASSERT_TRUE(CallerSees("You only Get (1) Try at this!")) << Caller();
  ASSERT_TRUE(CallerSees("Enter your logon Password :")) << Caller();
  Type(Password);
  Key("\r");
  ASSERT_TRUE(CallerSees("*******")) << "one mask per byte typed";
  EXPECT_EQ(Caller().find("********"), std::string::npos) << Caller();
  ASSERT_TRUE(CallerSees("Welcome to the Board!")) << Caller() << Log();
  ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
  vpt::FixtureUser upgraded = John();
  upgraded.Security = 30;
  upgraded.SecondSecurity = 3;
  upgraded.SecurityValue = 3000;
  std::vector<std::uint8_t> image = vpt::UserImage(upgraded);
  EXPECT_EQ(vpt::ReadFile(Dir + "/DATA/USERS.DAT"),
            std::string(1567, '\0') + std::string(image.begin(), image.end()));
  Key("\r");

  // Back at the menu the emulator loses the call.
  ASSERT_TRUE(CallerSees(doordrv::MenuPrompt)) << Caller();
  vpt::PeerSendState(Peer, false);
  EXPECT_EQ(vpt::WaitExit(Door, 5000ms), 0);
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Carrier dropped.")) << Log();
  EXPECT_EQ(IndexOf(vpt::PeerSnapshot(Peer), PeerEvent::DtrLow, high),
            vpt::PeerSnapshot(Peer).Events.size())
      << "leaving the door drops no call";
}

// A client that sends a whole line in one write (a paste, a line-mode
// telnet client behind the emulator): every line is entered whole.
TEST_F(Ip232Door, LinesSentInOneWriteAreEnteredWhole) {
  vpt::PeerScript script;
  script.DialResults = {"CONNECT 2400"};
  StartPeer(script);
  StartDoor(vpt::PeerSetting(Peer));
  ToNumberMenu();
  Key("2");
  ASSERT_TRUE(CallerSees("Number : ")) << Caller();
  Key("555-765-4321\r");
  ASSERT_TRUE(CallerSees("Reason : ")) << Caller();
  Key("moved\r");
  ASSERT_TRUE(CallerSees("Continue with Callback (Y/n) ?")) << Caller();
  Key("\r");
  ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
  Key("\r");
  ASSERT_TRUE(vpt::WaitForPeer(
      Peer, [](const PeerRecord &r) { return r.Online && r.Commands.size() == 2; }, 30s));
  EXPECT_EQ(vpt::PeerSnapshot(Peer).Commands.back(), "ATDT555-765-4321");
  ASSERT_TRUE(CallerSees("to Continue.", 15s)) << Caller();
  Key("\r");
  ASSERT_TRUE(CallerSees("Enter your logon Password :")) << Caller();
  Key(Password + "\r");
  ASSERT_TRUE(CallerSees("Welcome to the Board!")) << Caller() << Log();
  ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
  Key("\r");
  ASSERT_TRUE(CallerSees(doordrv::MenuPrompt)) << Caller();
  Key("q");
  EXPECT_EQ(vpt::WaitExit(Door, 5000ms), 0);
  EXPECT_TRUE(LogHas("\n\rmoved")) << Log();
  EXPECT_TRUE(LogHas("Callback password entered.")) << Log();
}

TEST_F(Ip232Door, BusyEndsTheDoorWithCarrierDropped) {
  vpt::PeerScript script;
  script.DialResults = {"BUSY"};
  StartPeer(script);
  StartDoor(vpt::PeerSetting(Peer));
  AskForCallback();
  ASSERT_TRUE(vpt::WaitForPeer(
      Peer, [](const PeerRecord &r) { return r.Commands.size() == 2; }, 30s));
  EXPECT_EQ(vpt::WaitExit(Door, 10000ms), 0);
  std::vector<std::string> lines = doordrv::LogLines(Log());
  ASSERT_GE(lines.size(), 2u) << Log();
  EXPECT_TRUE(doordrv::IsLogLine(lines[lines.size() - 2], "BUSY")) << Log();
  EXPECT_TRUE(doordrv::IsLogLine(lines.back(), "Veriport v1.02.xT; Carrier dropped.")) << Log();
  EXPECT_FALSE(vpt::PeerSnapshot(Peer).Online) << "no call came up";
}

// How a BBS that answered the call hands the line over: the door gets the
// connected socket as a descriptor, and leaves the call up when it ends.
TEST_F(Ip232Door, HandedOverSocketServesTheCallerAndStaysUp) {
  StartPeer({});
  int fd = vpt::ConnectToPeer(Peer); // inherited by the door
  ASSERT_GE(fd, 0);
  StartDoor("ip232-fd:" + std::to_string(fd));
  ASSERT_TRUE(CallerSees("to Continue.")) << Caller();
  Key("\r");
  ASSERT_TRUE(CallerSees(doordrv::MenuPrompt)) << Caller();
  Key("q");
  EXPECT_EQ(vpt::WaitExit(Door, 5000ms), 0);
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  PeerRecord r = vpt::PeerSnapshot(Peer);
  EXPECT_EQ(r.Events.at(0).What, PeerEvent::DtrHigh);
  EXPECT_EQ(IndexOf(r, PeerEvent::DtrLow), r.Events.size()) << "the call stays up";
  EXPECT_FALSE(r.Gone) << "our copy of the socket keeps the connection";
  close(fd);
}

TEST_F(Ip232Door, NoEmulatorMeansNoDriver) {
  // A port nobody listens on: bound, not listening, so it stays free of
  // others until the test ends.
  int port = vpt::RefusedPort();
  ASSERT_GE(port, 0);
  StartDoor("ip232:127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(vpt::WaitExit(Door, 5000ms), 1);
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; FOSSIL driver not installed!")) << Log();
}

} // namespace

// The door on a serial line behind Debian's ser2net, as a sysop runs it
// when callers come in over the network: the caller connects to ser2net's
// telnet or raw TCP port, ser2net bridges the connection to a serial
// device, and the door's COM line is the other end of that cable
// (tests/support/ser2net.h). The caller's screen is read back through
// libvterm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "tests/support/bbs.h"
#include "tests/support/callerscreen.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/ser2net.h"
#include "tests/support/telnetpeer.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;

const std::string Pause = "Press Any key to Continue.";
const std::string Title = "Veriport Verification System v1.02.xT";
// A password with a 255 in it: IAC on a telnet connection.
const std::string Password = "OPEN\xFFSESAME";

// The bytes a connected socket on 127.0.0.1:`port` has not sent yet (-1:
// no such socket), from the kernel's table.
long SendQueue(int port) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from == local && state == "01")
      return std::stol(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return -1;
}

struct BehindSer2net : ::testing::Test {
  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::Ser2net Bridge;
  vpt::TelnetCaller Caller;
  bool Telnet = true;
  vpt::CallerScreen Screen{80, 24};
  std::size_t Fed = 0;
  vpt::PtyProgram *Door = nullptr;

  void SetUp() override {
    Dir = vpt::TempDir("ser2net");
    Bbs = vpt::CallerBbs();
    Bbs.Config += "LEVEL=C," + Password + "\r\n";
    std::string why = vpt::StartSer2net(Bridge, Dir + "/ser2net");
    if (!why.empty()) {
      std::fprintf(stderr, "SKIPPED: the ser2net test cannot run on this machine: %s\n",
                   why.c_str());
      GTEST_SKIP() << why;
    }
  }
  void TearDown() override {
    vpt::Stop(Door);
    if (Caller.Fd >= 0) close(Caller.Fd);
    vpt::StopSer2net(Bridge);
    std::filesystem::remove_all(Dir);
  }

  // The caller connects to ser2net's telnet or raw port.
  void Call(bool telnet, int receiveBuffer = 0) {
    Telnet = telnet;
    Caller.Fd = vpt::Dial(telnet ? Bridge.TelnetPort : Bridge.RawPort, receiveBuffer);
    ASSERT_GE(Caller.Fd, 0);
  }
  // The BBS runs the door on the line the caller came in on.
  // `kind` goes before the device path (direct:).
  void StartDoor(const std::vector<std::string> &env = {}, const std::string &kind = "") {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions opts;
    opts.Program = vpt::BinPath("veriport");
    opts.Cwd = Dir;
    opts.Env = env;
    opts.Env.push_back("VERIPORT_COM1=" + kind + Bridge.DoorDevice);
    Door = vpt::Start(opts);
    ASSERT_NE(Door, nullptr);
  }
  // What the door sent, without ser2net's telnet coding.
  std::string Data() const { return Telnet ? vpt::ParseTelnet(Caller.Raw).Data : Caller.Raw; }
  // Keys as the caller's program puts them on the wire.
  void Send(const std::string &keys) {
    std::string wire;
    for (char c : keys)
      wire += Telnet && c == '\xFF' ? "\xFF\xFF"s : std::string(1, c);
    vpt::Send(Caller, wire);
  }
  void Pump(std::chrono::milliseconds wait = 10ms) {
    vpt::Pump(Caller, wait);
    std::string data = Data();
    if (data.size() > Fed) Screen.Feed(data.substr(Fed));
    Fed = data.size();
    vpt::Pump(Door, 0ms);
  }
  bool Sees(const std::string &text, std::chrono::milliseconds timeout = 8000ms) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; Pump())
      if (Screen.Text().find(text) != std::string::npos) return true;
    return false;
  }
  // The door sits at `prompt`: the text ends just left of the cursor.
  bool AtPrompt(const std::string &prompt, std::chrono::milliseconds timeout = 8000ms) {
    for (auto until = Clock::now() + timeout;; Pump()) {
      std::string before = Screen.BeforeCursor();
      if (before.size() >= prompt.size() &&
          before.compare(before.size() - prompt.size(), prompt.size(), prompt) == 0) {
        Pump(60ms);
        return true;
      }
      if (Clock::now() >= until) return false;
    }
  }
  int Exit(std::chrono::milliseconds timeout = 10000ms) {
    int code = -1;
    for (auto until = Clock::now() + timeout; code == -1 && Clock::now() < until;) {
      vpt::Pump(Caller, 0ms);
      code = vpt::WaitExit(Door, 20ms);
    }
    return code;
  }
  // A slow reader: one small read at a time until `text` has come.
  bool ReadsUntil(const std::string &text, std::chrono::milliseconds timeout = 8000ms) {
    for (auto until = Clock::now() + timeout; Clock::now() < until;) {
      char buf[1024];
      ssize_t n = recv(Caller.Fd, buf, sizeof buf, 0);
      if (n > 0) Caller.Raw.append(buf, static_cast<std::size_t>(n));
      if (Data().find(text) != std::string::npos) return true;
      vpt::Pump(Door, 1ms);
    }
    return false;
  }
  // The caller has stopped reading: until its socket's queue stays the
  // same, the whole way full behind it. The door must sleep then.
  bool StalledBehindTheCaller() {
    // What the caller's socket holds, and what ser2net's holds for it.
    auto queues = [this] {
      int queued = -1;
      ioctl(Caller.Fd, FIONREAD, &queued);
      return std::make_pair(queued, SendQueue(Telnet ? Bridge.TelnetPort : Bridge.RawPort));
    };
    auto queued = queues(), before = std::make_pair(-2, -2L);
    for (auto until = Clock::now() + 30s; Clock::now() < until && queued != before;) {
      before = queued;
      vpt::Pump(Door, 500ms);
      queued = queues();
    }
    if (queued != before) {
      ADD_FAILURE() << "the line never filled";
      return false;
    }
    int pid = vpt::Pid(Door);
    double cpu0 = vpt::CpuSeconds(pid);
    long sleeps0 = vpt::StatusNumber(pid, "voluntary_ctxt_switches");
    for (auto stall = Clock::now(); Clock::now() - stall < 1s;)
      vpt::Pump(Door, 20ms);
    double cpu = vpt::CpuSeconds(pid) - cpu0;
    long sleeps = vpt::StatusNumber(pid, "voluntary_ctxt_switches") - sleeps0;
    EXPECT_LT(cpu, 0.05) << "the door must sleep while the line takes nothing";
    EXPECT_LE(sleeps, 4) << "the door woke " << sleeps << " times in a second";
    return true;
  }
  bool Ser2netRuns() { return vpt::Ser2netRuns(Bridge); }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  std::string Both() { return Screen.Text() + "\n--- sysop ---\n" + vpt::ScreenText(Door); }
};

struct CallerCase {
  const char *Name;
  bool Telnet;
  std::string_view Enter; // what the caller's program sends for Enter
};

class Callers : public BehindSer2net, public ::testing::WithParamInterface<CallerCase> {};

// Banner, menu, the auto-validation password (with a 255 in it) typed in
// one write, Q. The line's end must not answer the pause after it, and the
// caller stays with ser2net after the door's end, as a BBS expects of a
// door that does not hang up.
TEST_P(Callers, RedeemThePasswordAndQuit) {
  const CallerCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Call(c.Telnet));
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  std::string enter(c.Enter);
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  EXPECT_NE(Screen.Text().find(Title), std::string::npos) << Both();
  Send(enter);
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  Send("2");
  ASSERT_TRUE(AtPrompt("Password: ")) << Both();
  Send(Password + enter);
  ASSERT_TRUE(Sees("Your Account has been Upgraded.")) << Both();
  // One mask character a key: the 255 came as one key.
  EXPECT_NE(Screen.Text().find("Password: " + std::string(11, '*') + " "), std::string::npos)
      << Both();
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Pump(500ms);
  ASSERT_TRUE(AtPrompt(Pause, 0ms)) << "the line's end answered the pause too: " << Both();
  Send(enter);
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  Send("q");
  EXPECT_EQ(Exit(), 0);
  std::string log = Log();
  EXPECT_NE(log.find("JOHN SMITH; Pwd Upgraded to Level C."), std::string::npos) << log;
  EXPECT_NE(log.find("Normal exit."), std::string::npos) << log;
  EXPECT_EQ(log.find("Carrier dropped."), std::string::npos) << log;

  // The BBS has the caller back on the line.
  int line = open(Bridge.DoorDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  ASSERT_EQ(write(line, "BACK AT THE BBS", 15), 15);
  close(line);
  EXPECT_TRUE(Sees("BACK AT THE BBS")) << Both();
  EXPECT_FALSE(Caller.Gone);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Callers,
                         ::testing::Values(CallerCase{"TelnetCr", true, "\r"sv},
                                           CallerCase{"TelnetCrNul", true, "\r\0"sv},
                                           CallerCase{"TelnetCrLf", true, "\r\n"sv},
                                           CallerCase{"TelnetLineModeLf", true, "\n"sv},
                                           CallerCase{"RawCr", false, "\r"sv},
                                           CallerCase{"RawLf", false, "\n"sv}),
                         [](const auto &info) { return std::string(info.param.Name); });

class Ports : public BehindSer2net, public ::testing::WithParamInterface<bool> {};

std::string PortName(const ::testing::TestParamInfo<bool> &info) {
  return info.param ? "Telnet" : "Raw";
}

// A welcome screen with every byte of the upper half, 255 among them,
// arrives as the file holds it, and both screens show the same.
TEST_P(Ports, EveryByteOfADisplayFileArrives) {
  std::string file = "\x1b[0;1;33mEvery byte of the upper half:\r\n";
  for (int b = 0x80; b <= 0xFF; b++) {
    file += static_cast<char>(b);
    if (b % 32 == 31) file += "\r\n";
  }
  file += "\x1b[0;32mThe end of the welcome screen.\r\n";
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", file);
  Screen.SetRows(23); // the sysop's session window, so that both scroll alike
  ASSERT_NO_FATAL_FAILURE(Call(GetParam()));
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  EXPECT_NE(Data().find(file), std::string::npos) << "bytes lost, doubled or changed";
  for (int row = 1; row <= 23; row++) {
    ASSERT_EQ(Screen.Row(row), vpt::Row(Door, row)) << "row " << row << "\n" << Both();
    for (int col = 1; col <= 80; col++) {
      vpt::CellInfo caller = Screen.Cell(col, row), local = vpt::Cell(Door, col, row);
      if (caller.Glyph == " ") continue;
      EXPECT_EQ(caller.Fg, local.Fg) << "at " << col << "," << row;
    }
  }
  Send("q");
  EXPECT_EQ(Exit(), 0);
}

// A paste larger than the door's receive ring, Enter at its end: ser2net
// and the cable hold the rest, and the Enter is not lost.
TEST_P(Ports, APasteLargerThanTheReceiveRingKeepsItsEnter) {
  ASSERT_NO_FATAL_FAILURE(Call(GetParam()));
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  Send("3");
  ASSERT_TRUE(AtPrompt("Enter code: ")) << Both();
  Send(std::string(8998, 'x') + "\r");
  // Every key of it goes through the line editor: more than a prompt's
  // wait under a loaded machine's sanitizer build.
  ASSERT_TRUE(Sees("Invalid Code!!", 30s)) << "the Enter was lost: " << Both();
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  Send("q");
  EXPECT_EQ(Exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, Ports, ::testing::Bool(), PortName);

// ---- A caller who hangs up, who stops reading, or both ----

enum class Hang { Close, Reset };

struct HangUpCase {
  const char *Name;
  bool Telnet;
  bool StopsReading; // in the middle of a long welcome screen first
  Hang How;
};

class HangUps : public BehindSer2net, public ::testing::WithParamInterface<HangUpCase> {};

// ser2net lets go of the device, the cable hangs up the door's end: the
// door ends with carrier loss within a few seconds, reading or not, and
// ser2net stays up for the next caller.
TEST_P(HangUps, EndTheDoorWithCarrierDropped) {
  const HangUpCase &c = GetParam();
  if (c.StopsReading) {
    vpt::WriteFile(Dir + "/VPWELCOM.ASC", vpt::NumberedLines(16u << 20));
    Bbs.Drop.Graphics = 0;
  }
  ASSERT_NO_FATAL_FAILURE(Call(c.Telnet, c.StopsReading ? 4096 : 0));
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  if (c.StopsReading) {
    ASSERT_TRUE(ReadsUntil("0000100 of a welcome")) << Both();
    ASSERT_TRUE(StalledBehindTheCaller());
    ASSERT_EQ(Data().find(doordrv::MenuPrompt), std::string::npos) << "the file ended first";
  } else {
    ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  }
  if (c.How == Hang::Reset) {
    linger l{1, 0};
    setsockopt(Caller.Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(Caller.Fd);
  Caller.Fd = -1;
  auto start = Clock::now();
  EXPECT_EQ(Exit(), 0);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_NE(Log().find("Veriport v1.02.xT; Carrier dropped."), std::string::npos) << Log();
  EXPECT_TRUE(Ser2netRuns()) << vpt::Ser2netOutput(Bridge);
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, HangUps,
    ::testing::Values(HangUpCase{"TelnetAtTheMenu", true, false, Hang::Close},
                      HangUpCase{"RawAtTheMenu", false, false, Hang::Close},
                      HangUpCase{"TelnetResetAtTheMenu", true, false, Hang::Reset},
                      HangUpCase{"TelnetWhileNotReading", true, true, Hang::Close},
                      HangUpCase{"RawResetWhileNotReading", false, true, Hang::Reset}),
    [](const auto &info) { return std::string(info.param.Name); });

// No modem is behind ser2net: on a plain device path the call-back's
// commands reach the caller, who could answer CONNECT and be verified
// without being called; a direct: line refuses the call-back instead.
class CallBack : public BehindSer2net, public ::testing::WithParamInterface<bool> {};

TEST_P(CallBack, ReachesTheCallerUnlessTheLineIsDirect) {
  bool direct = GetParam();
  ASSERT_NO_FATAL_FAILURE(Call(true));
  ASSERT_NO_FATAL_FAILURE(StartDoor({}, direct ? "direct:" : ""));
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  Send("1");
  if (!direct) {
    ASSERT_TRUE(Sees("Choice :")) << Both();
    Pump(100ms);
    Send("1");
    ASSERT_TRUE(Sees("Continue with Callback (Y/n) ?")) << Both();
    Pump(100ms);
    Send("y");
    ASSERT_TRUE(Sees("Hit Return when Ready to disconnect.")) << Both();
    ASSERT_TRUE(AtPrompt(Pause)) << Both();
    Send("\r");
    // What the modem would have been told is on the caller's screen.
    EXPECT_TRUE(Sees("Hanging up...see ya in a minute!")) << Both();
    return;
  }
  ASSERT_TRUE(Sees("Call-back verification needs a modem line.")) << Both();
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  ASSERT_TRUE(AtPrompt(doordrv::MenuPrompt)) << Both();
  EXPECT_EQ(Data().find("Hanging up"), std::string::npos) << Both();
  Send("q");
  EXPECT_EQ(Exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, CallBack, ::testing::Bool(), [](const auto &info) {
  return std::string(info.param ? "Direct" : "DevicePath");
});

// A caller who stops reading in the middle of a long welcome screen and
// never hangs up: nothing comes back on the line, so the door sleeps and
// ends at its idle time-out.
TEST_F(BehindSer2net, ACallerWhoStopsReadingEndsAtTheIdleTimeOut) {
  vpt::WriteFile(Dir + "/VPWELCOM.ASC", vpt::NumberedLines(16u << 20));
  Bbs.Drop.Graphics = 0;
  ASSERT_NO_FATAL_FAILURE(Call(true, 4096));
  ASSERT_NO_FATAL_FAILURE(StartDoor({"VERIPORT_IDLE_MINUTES=1"}));
  ASSERT_TRUE(AtPrompt(Pause)) << Both();
  Send("\r");
  auto stalled = Clock::now();
  ASSERT_TRUE(ReadsUntil("0000100 of a welcome")) << Both();
  ASSERT_TRUE(StalledBehindTheCaller());
  int code = -1;
  while (code == -1 && Clock::now() - stalled < 100s)
    code = vpt::WaitExit(Door, 200ms);
  auto ended = Clock::now() - stalled;
  EXPECT_EQ(code, 0) << "the door was still there after 100 s";
  EXPECT_GT(ended, 50s);
  EXPECT_LT(ended, 70s);
  EXPECT_NE(Log().find("Idle time-out."), std::string::npos) << Log();
  EXPECT_TRUE(Ser2netRuns()) << vpt::Ser2netOutput(Bridge);
}

// Debian's telnet client on a pty of its own against ser2net's telnet
// port, in character mode and in line mode (`mode line` at its prompt).
class RealTelnetClient : public BehindSer2net, public ::testing::WithParamInterface<bool> {};

TEST_P(RealTelnetClient, RedeemsAPasswordAndQuits) {
  bool lineMode = GetParam();
  Bbs.Config += "LEVEL=C,OPENSESAME\r\n";
  vpt::WriteFile(Dir + "/.telnetrc",
                 std::string("127.0.0.1\n  mode ") + (lineMode ? "line" : "character") + "\n");
  vpt::RunOptions client;
  client.Program = "/usr/bin/telnet";
  client.Args = {"127.0.0.1", std::to_string(Bridge.TelnetPort)};
  client.Cwd = Dir;
  client.Env = {"HOME=" + Dir};
  client.Rows = 24;
  vpt::PtyProgram *t = vpt::Start(client);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(vpt::WaitForText(t, "Escape character is", 5000ms)) << vpt::ScreenText(t);
  ASSERT_NO_FATAL_FAILURE(StartDoor());
  auto sees = [&](const std::string &text) {
    for (auto end = Clock::now() + 8s; Clock::now() < end;) {
      vpt::Pump(Door, 0ms);
      if (vpt::WaitForText(t, text, 50ms)) return true;
    }
    return false;
  };
  ASSERT_TRUE(sees("to Continue.")) << vpt::ScreenText(t);
  if (lineMode) {
    vpt::Type(t, "\x1d"); // the client's escape character
    ASSERT_TRUE(vpt::WaitForText(t, "telnet>", 5000ms)) << vpt::ScreenText(t);
    vpt::Type(t, "mode line\r");
    vpt::Pump(t, 300ms);
  }
  vpt::Type(t, "\r");
  ASSERT_TRUE(sees(doordrv::MenuPrompt)) << vpt::ScreenText(t);
  vpt::Pump(t, 200ms);
  vpt::Type(t, lineMode ? "2\r" : "2");
  ASSERT_TRUE(sees("Password:")) << vpt::ScreenText(t);
  vpt::Pump(t, 300ms);
  vpt::Type(t, "opensesame\r");
  ASSERT_TRUE(sees("Your Account has been Upgraded.")) << vpt::ScreenText(t);
  // In line mode the client shows what is typed itself, and the door,
  // which sees a serial line, echoes it too.
  std::string screen = vpt::ScreenText(t);
  EXPECT_NE(screen.find(lineMode ? "Password: opensesame" : "Password: **********"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("**********"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("opensesame") != std::string::npos, lineMode) << screen;
  ASSERT_TRUE(sees("to Continue.")) << vpt::ScreenText(t);
  vpt::Type(t, "\r");
  vpt::Pump(t, 300ms);
  vpt::Type(t, lineMode ? "q\r" : "q");
  EXPECT_EQ(Exit(), 0) << vpt::ScreenText(t);
  std::string log = Log();
  EXPECT_NE(log.find("JOHN SMITH; Pwd Upgraded to Level C."), std::string::npos) << log;
  EXPECT_NE(log.find("Normal exit."), std::string::npos) << log;
  vpt::Stop(t);
}

INSTANTIATE_TEST_SUITE_P(Ser2net, RealTelnetClient, ::testing::Bool(), [](const auto &info) {
  return info.param ? "LineMode" : "CharacterMode";
});

} // namespace

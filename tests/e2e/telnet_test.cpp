// The door on a telnet connection and on standard input/output, the way a
// BBS runs it: a BBS of our own hands the connection over (telnet-fd:N, or
// the door's standard input and output) and keeps its copy; the caller is
// the test, speaking telnet, or Debian's telnet client on a pty against
// telnet-listen, in character and in line mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/telnetpeer.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string Pause = "to Continue.";
const std::string Refused = "Call-back verification needs a modem line.";

// Waits for `text` in the caller's data after `from`, answering the page
// pauses on the way; the position after it, npos on time-out.
std::size_t SeesPast(vpt::TelnetCaller &c, const std::string &text, std::size_t from) {
  const std::string pause = "Press Any key to Continue.";
  auto until = Clock::now() + 8s;
  while (Clock::now() < until) {
    std::size_t at = vpt::WaitForData(c, text, from, 300ms);
    if (at != std::string::npos) return at;
    std::string data = vpt::ParseTelnet(c.Raw).Data;
    std::size_t paused = data.rfind(pause);
    if (paused != std::string::npos && paused >= from && paused + pause.size() == data.size()) {
      from = data.size();
      vpt::Send(c, " ");
    }
  }
  return std::string::npos;
}

// Exit code of a child, waiting at most `timeout`; -1 on time-out.
int WaitChildFor(int pid, std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BbsConnection : public ::testing::TestWithParam<bool> {
protected:
  std::string Dir;
  vpt::TcpPair Pair;
  vpt::TelnetCaller Caller;
  int Pid = -1;
  std::size_t Seen = 0;

  bool Stdio() const { return GetParam(); }
  void SetUp() override {
    Dir = vpt::TempDir("telnet");
    vpt::WriteBbs(Dir, vpt::CallerBbs());
    vpt::WriteFile(Dir + "/10CODES.DAT", vpt::CodeImage("ABC123", false));
    Pair = vpt::ConnectedPair();
    ASSERT_GE(Pair.Door, 0);
    Caller.Fd = Pair.Caller;
  }
  void Start(const std::vector<std::string> &args = {}) {
    Pid = vpt::RunDoorOnConnection(vpt::BinPath("veriport"), Dir, Pair.Door, Stdio() ? -1 : 7, {},
                                   Dir + "/stderr.txt", args);
    ASSERT_GT(Pid, 0);
  }
  void TearDown() override {
    if (Pid > 0 && WaitChildFor(Pid, 0ms) == -1) {
      kill(Pid, SIGKILL);
      WaitChildFor(Pid, 5000ms);
    }
    if (Pair.Door >= 0) close(Pair.Door);
    if (Pair.Caller >= 0) close(Pair.Caller);
    std::filesystem::remove_all(Dir);
  }
  bool Sees(const std::string &text) {
    std::size_t at = SeesPast(Caller, text, Seen);
    if (at == std::string::npos) return false;
    Seen = at;
    vpt::Pump(Caller, 100ms);
    return true;
  }
  // The data, printable (a NUL would end the text of a failure).
  std::string Data() {
    std::string out;
    for (char c : vpt::ParseTelnet(Caller.Raw).Data)
      out += c == 0 ? std::string("\\0") : std::string(1, c);
    return out;
  }
  // From the start through the menu's key 3 to the code's entry.
  void ToCodeEntry() {
    Start();
    ASSERT_TRUE(Sees(Pause)) << Data();
    vpt::Send(Caller, "\r");
    ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
    vpt::Send(Caller, "3");
    ASSERT_TRUE(Sees("Enter code: ")) << Data();
  }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  bool LogHas(const std::string &text) {
    for (const std::string &line : doordrv::LogLines(Log()))
      if (doordrv::IsLogLine(line, text)) return true;
    return false;
  }
};

TEST_P(BbsConnection, ServesTheCallerRefusesTheCallBackAndLeavesTheCallUp) {
  Start();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  vpt::Send(Caller, "1");
  ASSERT_TRUE(Sees(Refused)) << Data();
  ASSERT_TRUE(Sees(Pause)) << "the refusal waits to be read: " << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << "back at the menu: " << Data();
  vpt::Send(Caller, "3");
  ASSERT_TRUE(Sees("Enter code: ")) << Data();
  vpt::Send(Caller, "abc123\r"); // a whole line in one write
  ASSERT_TRUE(Sees("Your Account has been Upgraded.")) << Data();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  vpt::Send(Caller, "q");
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"), vpt::CodeImage("ABC123", true));
  std::string data = Data();
  EXPECT_EQ(data.find("ATZ"), std::string::npos) << "no modem command reaches the caller";
  EXPECT_EQ(data.find("Veriport Verifier v"), std::string::npos)
      << "the local screen is not the caller's";
  EXPECT_EQ(vpt::ParseTelnet(Caller.Raw).Commands.empty(), Stdio()) << "telnet only on telnet-fd";

  // The BBS still has the caller.
  ASSERT_EQ(write(Pair.Door, "BACK AT THE BBS", 15), 15);
  EXPECT_TRUE(Sees("BACK AT THE BBS"));
  EXPECT_FALSE(Caller.Gone);
}

TEST_P(BbsConnection, CallerHangingUpIsCarrierLoss) {
  Start();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  // The BBS lets go of its copy, as it would once the caller is gone.
  close(Pair.Door);
  Pair.Door = -1;
  shutdown(Pair.Caller, SHUT_RDWR);
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Carrier dropped.")) << Log();
}

TEST_P(BbsConnection, ResetIsCarrierLoss) {
  Start();
  ASSERT_TRUE(Sees(Pause)) << Data();
  linger l{1, 0};
  setsockopt(Pair.Caller, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(Pair.Caller);
  Pair.Caller = -1;
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Carrier dropped.")) << Log();
}

// A Linux BBS host says the caller is gone with SIGHUP (then SIGTERM and
// SIGKILL, seconds apart): carrier loss, well before the SIGKILL, even
// while the door writes to a caller who stopped reading long ago.
TEST_P(BbsConnection, TheHostsHangUpSignalIsCarrierLoss) {
  vpt::WriteFile(Dir + "/VPWELCOM.ANS", std::string(32 << 20, 'x'));
  Start();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  vpt::Pump(Caller, 500ms); // then reads no more: the door's writes fill up
  auto start = Clock::now();
  kill(Pid, SIGHUP);
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  EXPECT_LT(Clock::now() - start, 3s);
  Pid = -1;
  std::vector<std::string> lines = doordrv::LogLines(Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(doordrv::IsLogLine(lines.back(), "Veriport v1.02.xT; Carrier dropped.")) << Log();
}

TEST_P(BbsConnection, SigtermKeepsItsMeaning) {
  Start();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  kill(Pid, SIGTERM);
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 1) << "a terminal exit";
  Pid = -1;
  EXPECT_EQ(Log().find("Carrier dropped."), std::string::npos) << Log();
}

// Direct mode C on a line without a modem: the refusal, then a normal end.
TEST_P(BbsConnection, DirectCallBackIsRefusedAndEndsNormally) {
  Start({"C"});
  ASSERT_TRUE(Sees(Refused)) << Data();
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  EXPECT_EQ(Data().find("ATZ"), std::string::npos);
}

// Pipe code 74 drops DTR: on these lines the caller is hung up.
TEST_P(BbsConnection, PipeCode74HangsUpTheCaller) {
  ASSERT_NO_FATAL_FAILURE(ToCodeEntry());
  vpt::Send(Caller, "|74");
  EXPECT_TRUE(vpt::WaitGone(Caller, 5000ms)) << Data();
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Carrier dropped.")) << Log();
}

// A paste larger than the door's receive ring, in one write, ending in
// CR LF: what the ring cannot take yet waits in the kernel, so the Enter
// at its end still comes.
TEST_P(BbsConnection, APasteLargerThanTheReceiveRingKeepsItsEnter) {
  ASSERT_NO_FATAL_FAILURE(ToCodeEntry());
  vpt::Send(Caller, std::string(8998, 'x') + "\r\n");
  // Every key of it goes through the line editor: more than the 8 s of a
  // prompt under a loaded machine's sanitizer build.
  std::size_t at = vpt::WaitForData(Caller, "Invalid Code!!", Seen, 30s);
  ASSERT_NE(at, std::string::npos) << "the Enter was lost";
  Seen = at;
  ASSERT_TRUE(Sees(Pause)) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  vpt::Send(Caller, "q");
  EXPECT_EQ(WaitChildFor(Pid, 5000ms), 0);
  Pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Line, BbsConnection, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Stdio" : "TelnetFd"; });

// Telnet commands a client may send in the middle of the caller's keys: at
// the password prompt, none of them is a key or drops the carrier.
TEST(TelnetFd, CommandsInTheMiddleOfAPasswordAreNotKeys) {
  std::string dir = vpt::TempDir("telnet-commands");
  vpt::FixtureBbs bbs = vpt::CallerBbs();
  bbs.Config += "LEVEL=C,OPEN\xFFSESAME\r\n";
  vpt::WriteBbs(dir, bbs);
  vpt::TcpPair pair = vpt::ConnectedPair();
  ASSERT_GE(pair.Door, 0);
  vpt::TelnetCaller caller;
  caller.Fd = pair.Caller;
  int pid = vpt::RunDoorOnConnection(vpt::BinPath("veriport"), dir, pair.Door, 9, {});
  ASSERT_NE(vpt::WaitForData(caller, Pause), std::string::npos);
  // Agreement, then a terminal-type subnegotiation and an AYT.
  vpt::Send(caller, vpt::TelnetCommand(vpt::TnDo, 1) + vpt::TelnetCommand(vpt::TnDo, 3) +
                        vpt::TelnetCommand(vpt::TnWill, 24) + "\xFF\xFA\x18\x00XTERM\xFF\xF0"s +
                        "\xFF\xF6\r");
  std::size_t at = SeesPast(caller, doordrv::MenuPrompt, 0);
  ASSERT_NE(at, std::string::npos) << vpt::ParseTelnet(caller.Raw).Data;
  EXPECT_NE(vpt::ParseTelnet(caller.Raw).Data.find("[Yes]"), std::string::npos);
  vpt::Send(caller, "2");
  at = vpt::WaitForData(caller, "Password: ", at);
  ASSERT_NE(at, std::string::npos) << vpt::ParseTelnet(caller.Raw).Data;
  vpt::Pump(caller, 200ms);
  // The password with IAC IAC for its 255, commands all through it, and
  // CR NUL for Enter.
  vpt::Send(caller, "OP\xFF\xF1"
                    "EN\xFF\xFF"
                    "SE\xFF\xF9SA\xFF\xFA\x1F\x00\x50\xFF\xF0ME\r\0"s);
  EXPECT_NE(vpt::WaitForData(caller, Pause, at), std::string::npos)
      << vpt::ParseTelnet(caller.Raw).Data;
  vpt::Send(caller, "\r");
  ASSERT_NE(SeesPast(caller, doordrv::MenuPrompt, at), std::string::npos);
  vpt::Send(caller, "q");
  EXPECT_EQ(WaitChildFor(pid, 5000ms), 0);
  std::string log = vpt::ReadFile(dir + "/VERIPORT.LOG");
  EXPECT_NE(log.find("JOHN SMITH; Pwd Upgraded to Level C."), std::string::npos) << log;
  EXPECT_NE(log.find("Normal exit."), std::string::npos) << log;
  EXPECT_EQ(log.find("Carrier dropped."), std::string::npos) << log;
  close(pair.Door);
  close(pair.Caller);
  std::filesystem::remove_all(dir);
}

// Debian's telnet client on a pty of its own, in character mode and in
// line mode, against the door waiting on telnet-listen: banner, menu, the
// auto-validation password, a code redeemed, Q. The door's WILL ECHO puts
// the client in character mode whatever its .telnetrc says; the caller's
// "mode line" at the client's prompt then refuses echo and go-ahead
// suppression, and each line leaves whole, ended by a bare LF, echoed by
// the client itself.
class RealTelnetClient : public ::testing::TestWithParam<bool> {};

TEST_P(RealTelnetClient, RedeemsAPasswordAndACodeAndQuits) {
  bool lineMode = GetParam();
  std::string dir = vpt::TempDir("telnet-client");
  vpt::FixtureBbs bbs = vpt::CallerBbs();
  bbs.Config += "LEVEL=C,OPENSESAME\r\n";
  vpt::WriteBbs(dir, bbs);
  vpt::WriteFile(dir + "/10CODES.DAT", vpt::CodeImage("ABC123", false));
  vpt::WriteFile(dir + "/.telnetrc",
                 std::string("127.0.0.1\n  mode ") + (lineMode ? "line" : "character") + "\n");
  int port = vpt::FreePort();
  ASSERT_GT(port, 0);
  vpt::RunOptions door;
  door.Program = vpt::BinPath("veriport");
  door.Cwd = dir;
  door.Env = {"VERIPORT_COM1=telnet-listen:" + std::to_string(port)};
  vpt::PtyProgram *d = vpt::Start(door);
  ASSERT_NE(d, nullptr);
  auto until = Clock::now() + 5s;
  while (!vpt::Listening(port) && Clock::now() < until)
    vpt::Pump(d, 20ms);
  ASSERT_TRUE(vpt::Listening(port));
  EXPECT_TRUE(vpt::WaitForText(d, "Waiting for a telnet caller at " + std::to_string(port), 2000ms))
      << "the sysop sees what the door waits for";

  vpt::RunOptions client;
  client.Program = "/usr/bin/telnet";
  client.Args = {"127.0.0.1", std::to_string(port)};
  client.Cwd = dir;
  client.Env = {"HOME=" + dir};
  vpt::PtyProgram *t = vpt::Start(client);
  ASSERT_NE(t, nullptr);
  auto sees = [&](const std::string &text) {
    auto end = Clock::now() + 8s;
    while (Clock::now() < end) {
      vpt::Pump(d, 0ms);
      if (vpt::WaitForText(t, text, 50ms)) return true;
      // A page pause is answered only while it is the prompt: the cursor's
      // row holds it.
      int col = 0, row = 0;
      vpt::CursorPos(t, col, row);
      if (vpt::Row(t, row).find("Press Any key to Continue.") != std::string::npos) {
        vpt::Type(t, "\r");
        vpt::Pump(t, 100ms);
      }
    }
    return false;
  };
  // The menu's prompt where the cursor is: an earlier prompt may still be on
  // the screen, and a key typed before the menu is read goes elsewhere.
  auto prompted = [&]() {
    auto end = Clock::now() + 8s;
    while (Clock::now() < end) {
      if (!sees(doordrv::MenuPrompt)) return false;
      int col = 0, row = 0;
      vpt::CursorPos(t, col, row);
      if (vpt::Row(t, row).find(doordrv::MenuPrompt) != std::string::npos) return true;
      vpt::Pump(t, 20ms);
    }
    return false;
  };
  // The last row of the client's screen that starts with `prompt`, trimmed,
  // and whether `after` shows on a row below it.
  auto rowOf = [&](const std::string &prompt, const std::string &after = "") {
    std::string found;
    bool below = false;
    for (int row = 1; row <= 25; ++row) {
      std::string text = vpt::Row(t, row);
      if (text.rfind(prompt, 0) == 0) {
        found = text;
        below = false;
      } else if (!found.empty() && !after.empty() && text.find(after) != std::string::npos) {
        below = true;
      }
    }
    while (!found.empty() && found.back() == ' ')
      found.pop_back();
    return after.empty() || below ? found : std::string();
  };
  auto count = [](const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  auto upgradedAfter = [&](const std::string &prompt) {
    for (auto end = Clock::now() + 8s; Clock::now() < end;) {
      vpt::Pump(d, 0ms);
      vpt::Pump(t, 50ms);
      if (!rowOf(prompt, "Your Account has been Upgraded.").empty()) return true;
    }
    return false;
  };
  // Past the banner's pause, which the client's screen shows first.
  ASSERT_TRUE(vpt::WaitForText(t, "to Continue.", 8000ms)) << vpt::ScreenText(t);
  if (lineMode) {
    vpt::Type(t, "\x1d"); // the client's escape character
    ASSERT_TRUE(vpt::WaitForText(t, "telnet>", 5000ms)) << vpt::ScreenText(t);
    vpt::Type(t, "mode line\r");
    vpt::Pump(t, 300ms);
  }
  vpt::Type(t, "\r");
  ASSERT_TRUE(prompted()) << vpt::ScreenText(t);
  // A choice key leaves with its line in line mode: the line's end must
  // not answer the password prompt.
  vpt::Type(t, lineMode ? "2\r" : "2");
  ASSERT_TRUE(sees("Password:")) << vpt::ScreenText(t);
  vpt::Pump(t, 200ms);
  vpt::Type(t, "opensesame\r");
  ASSERT_TRUE(upgradedAfter("Password:")) << vpt::ScreenText(t);
  // Echoed once: by the door as a mask, or in line mode by the client alone.
  EXPECT_EQ(rowOf("Password:"), lineMode ? "Password: opensesame" : "Password: **********")
      << vpt::ScreenText(t);
  EXPECT_EQ(count(vpt::ScreenText(t), lineMode ? "opensesame" : "**********"), 1u)
      << vpt::ScreenText(t);
  vpt::Type(t, "\r");
  ASSERT_TRUE(prompted()) << vpt::ScreenText(t);
  vpt::Type(t, lineMode ? "3\r" : "3");
  ASSERT_TRUE(sees("Enter code:")) << vpt::ScreenText(t);
  vpt::Pump(t, 200ms);
  vpt::Type(t, "abc123\r");
  ASSERT_TRUE(upgradedAfter("Enter code:")) << vpt::ScreenText(t);
  EXPECT_EQ(rowOf("Enter code:"), "Enter code: abc123") << vpt::ScreenText(t);
  EXPECT_EQ(count(vpt::ScreenText(t), "abc123"), 1u) << vpt::ScreenText(t);
  vpt::Type(t, "\r");
  ASSERT_TRUE(prompted()) << vpt::ScreenText(t);
  vpt::Type(t, lineMode ? "q\r" : "q");
  int code = -1;
  for (auto end = Clock::now() + 8s; code == -1 && Clock::now() < end;) {
    vpt::Pump(t, 10ms);
    code = vpt::WaitExit(d, 50ms);
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(vpt::ReadFile(dir + "/10CODES.DAT"), vpt::CodeImage("ABC123", true));
  std::string log = vpt::ReadFile(dir + "/VERIPORT.LOG");
  EXPECT_NE(log.find("JOHN SMITH; Pwd Upgraded to Level C."), std::string::npos) << log;
  EXPECT_NE(log.find("1-900 Code \"ABC123\" Accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("Normal exit."), std::string::npos) << log;
  EXPECT_EQ(log.find("Carrier dropped."), std::string::npos) << log;
  // The door listened for one caller only and closed the connection.
  EXPECT_TRUE(vpt::WaitForText(t, "closed", 5000ms)) << vpt::ScreenText(t);
  vpt::Stop(t);
  vpt::Stop(d);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Debian, RealTelnetClient, ::testing::Values(false, true),
                         [](const auto &info) {
                           return info.param ? "LineMode" : "CharacterMode";
                         });

// socat as the BBS: it answers on a port and runs the door with the
// connection on its standard input and output.
TEST(Stdio, UnderSocatAsTheBbs) {
  std::string dir = vpt::TempDir("stdio-socat");
  vpt::WriteBbs(dir, vpt::CallerBbs());
  int port = vpt::FreePort();
  ASSERT_GT(port, 0);
  int pid = vpt::Spawn("/usr/bin/socat",
                       {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                        "EXEC:" + vpt::BinPath("veriport")},
                       dir, dir + "/socat.txt", {"VERIPORT_COM1=stdio"});
  ASSERT_GT(pid, 0);
  auto until = Clock::now() + 5s;
  while (!vpt::Listening(port) && Clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(vpt::Listening(port));
  vpt::TelnetCaller caller;
  caller.Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  int r = connect(caller.Fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
  std::size_t at = SeesPast(caller, "to Continue.", 0);
  ASSERT_NE(at, std::string::npos) << vpt::ReadFile(dir + "/socat.txt");
  vpt::Send(caller, "\r");
  at = SeesPast(caller, doordrv::MenuPrompt, at);
  ASSERT_NE(at, std::string::npos);
  vpt::Send(caller, "q");
  EXPECT_TRUE(vpt::WaitGone(caller, 5000ms)) << "socat ends with the door";
  EXPECT_EQ(WaitChildFor(pid, 5000ms), 0);
  EXPECT_TRUE(vpt::ParseTelnet(caller.Raw).Commands.empty()) << "no telnet on standard output";
  std::string log = vpt::ReadFile(dir + "/VERIPORT.LOG");
  EXPECT_NE(log.find("Normal exit."), std::string::npos) << log;
  close(caller.Fd);
  std::filesystem::remove_all(dir);
}

} // namespace

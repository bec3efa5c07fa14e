// The door under a host that writes DOOR32.SYS: a BBS of our own writes it
// into the node's directory and hands the caller's line over as the
// descriptor it names, without any VERIPORT_COMn; the door finds the
// caller by the alias, serves them, and tells the sysop what was wrong
// with a handle that is no line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/telnetpeer.h"

namespace {

using namespace std::chrono_literals;

const std::string Pause = "Press Any key to Continue.";
const std::string NoLine = "Veriport v1.02.xT; FOSSIL driver not installed!";

// DOOR32.SYS as a host writes it: comm type, handle, rate, BBS, record
// number, real name, alias, security, minutes, emulation, node.
std::string Door32Text(int type, const std::string &handle, const char *end = "\r\n") {
  std::string s;
  for (const std::string &line :
       {std::to_string(type), handle, std::string("38400"), std::string("Our BBS"),
        std::string("1"), std::string("John Smith"), std::string("Darkstar"), std::string("10"),
        std::string("50"), std::string("1"), std::string("1")})
    s += line + end;
  return s;
}

class Door32Host : public ::testing::Test {
protected:
  std::string Dir;
  void SetUp() override {
    Dir = vpt::TempDir("door32");
    vpt::FixtureBbs b;
    // The alias finds the caller; another user has the real name.
    vpt::FixtureUser user, namesake;
    user.UserName = "DARKSTAR";
    user.RealName = "JONATHAN SMITH";
    user.Phone = "555-123-4567";
    namesake.UserName = namesake.RealName = "JOHN SMITH";
    b.Users = {user, namesake};
    vpt::FixtureLevel levelB, levelC;
    levelB.Letter = 'B';
    levelC.Letter = 'C';
    levelC.NewSecurity = 50;
    b.Levels = {levelB, levelC};
    b.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\nCODEPROMPT=|11Enter code: \r\n";
    vpt::WriteBbs(Dir, b);
    vpt::WriteFile(Dir + "/10CODES.DAT", vpt::CodeImage("ABC123", false));
    std::filesystem::remove(Dir + "/NODE1/DORINFO1.DEF");
    Pair = vpt::ConnectedPair();
    ASSERT_GE(Pair.Door, 0);
    Caller.Fd = Pair.Caller;
  }
  void TearDown() override {
    close(Pair.Door);
    close(Pair.Caller);
    std::filesystem::remove_all(Dir);
  }
  // A connected socket: the host's end, and the caller's.
  vpt::TcpPair Pair;
  vpt::TelnetCaller Caller;
  // In small letters, as a Linux host may write it.
  void WriteDoor32(const std::string &text) { vpt::WriteFile(Dir + "/NODE1/door32.sys", text); }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  bool LogHas(const std::string &text) {
    for (const std::string &line : doordrv::LogLines(Log()))
      if (doordrv::IsLogLine(line, text)) return true;
    return false;
  }
};

// Waits for `text` after `from` in what the caller got; the position after
// it, or npos.
std::size_t Sees(vpt::TelnetCaller &c, const std::string &text, std::size_t &from) {
  std::size_t at = vpt::WaitForData(c, text, from);
  if (at != std::string::npos) from = at;
  return at;
}

TEST_F(Door32Host, ATelnetSocketRunsAWholeSession) {
  WriteDoor32(Door32Text(2, "7"));
  int pid = vpt::RunDoorHandingOver(vpt::BinPath("veriport"), Dir, Pair.Door, 7, {},
                                    Dir + "/stderr.txt", {"N1"});
  ASSERT_GT(pid, 0);
  std::size_t seen = 0;
  auto data = [&] { return vpt::ParseTelnet(Caller.Raw).Data; };
  ASSERT_NE(Sees(Caller, Pause, seen), std::string::npos) << data();
  vpt::Send(Caller, "\r");
  ASSERT_NE(Sees(Caller, doordrv::MenuPrompt, seen), std::string::npos) << data();
  vpt::Send(Caller, "3");
  ASSERT_NE(Sees(Caller, "Enter code: ", seen), std::string::npos) << data();
  vpt::Send(Caller, "abc123\r");
  ASSERT_NE(Sees(Caller, "Your Account has been Upgraded.", seen), std::string::npos) << data();
  ASSERT_NE(Sees(Caller, Pause, seen), std::string::npos) << data();
  vpt::Send(Caller, "\r");
  ASSERT_NE(Sees(Caller, doordrv::MenuPrompt, seen), std::string::npos) << data();
  vpt::Send(Caller, "q");
  EXPECT_EQ(vpt::WaitChildFor(pid, 5000ms), 0) << vpt::ReadFile(Dir + "/stderr.txt");
  EXPECT_FALSE(vpt::ParseTelnet(Caller.Raw).Commands.empty()) << "telnet was spoken";
  EXPECT_TRUE(LogHas("DARKSTAR; 1-900 Code \"ABC123\" Accepted; Upgraded to Level C")) << Log();
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"), vpt::CodeImage("ABC123", true));
  // The host still has the caller.
  ASSERT_EQ(write(Pair.Door, "BACK", 4), 4);
  EXPECT_NE(vpt::WaitForData(Caller, "BACK", seen), std::string::npos);
}

// A host that runs doors on standard input and output and writes type 2
// with no socket: VERIPORT_COM1=stdio names the line, and wins.
TEST_F(Door32Host, AVariableThatNamesALineWinsOverTheHandle) {
  WriteDoor32(Door32Text(2, "-1"));
  int pid = vpt::RunDoorOnConnection(vpt::BinPath("veriport"), Dir, Pair.Door, -1, {},
                                     Dir + "/stderr.txt", {"N1"});
  std::size_t seen = 0;
  ASSERT_NE(Sees(Caller, Pause, seen), std::string::npos) << Caller.Raw;
  vpt::Send(Caller, "\r");
  ASSERT_NE(Sees(Caller, doordrv::MenuPrompt, seen), std::string::npos) << Caller.Raw;
  vpt::Send(Caller, "q");
  EXPECT_EQ(vpt::WaitChildFor(pid, 5000ms), 0) << vpt::ReadFile(Dir + "/stderr.txt");
  EXPECT_TRUE(vpt::ParseTelnet(Caller.Raw).Commands.empty()) << "stdio passes bytes as they are";
}

// A serial line the host opened (here a pseudo-terminal), handed over as
// type 1: the session runs on it, and the host gets it back as it was.
TEST_F(Door32Host, ASerialLineHandedOverIsUsedAndGivenBack) {
  WriteDoor32(Door32Text(1, "8"));
  std::string slaveName;
  int master = vpt::OpenLineMaster(slaveName);
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int pid = vpt::RunDoorHandingOver(vpt::BinPath("veriport"), Dir, slave, 8, {},
                                    Dir + "/stderr.txt", {"N1"});
  vpt::TelnetCaller caller; // reads the master; keys are written to it
  caller.Fd = master;
  std::size_t seen = 0;
  ASSERT_NE(Sees(caller, Pause, seen), std::string::npos) << caller.Raw;
  ASSERT_EQ(write(master, "\r", 1), 1);
  ASSERT_NE(Sees(caller, doordrv::MenuPrompt, seen), std::string::npos) << caller.Raw;
  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_EQ(vpt::WaitChildFor(pid, 5000ms), 0) << vpt::ReadFile(Dir + "/stderr.txt");
  EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(vpt::CookedSettings(after)) << "the line settings the host had";
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << "the descriptor's flags the host had";
  close(slave);
  close(master);
}

// Each handle that is no line of its kind: the sysop is told, on standard
// error (no terminal here) and in the log, and the host gets the exit code
// of a missing line.
TEST_F(Door32Host, AHandleThatIsNoLineEndsTheDoorWithItsReason) {
  std::string file = Dir + "/a-regular-file";
  vpt::WriteFile(file, "not a line");
  struct Case {
    const char *What;
    int Type;
    std::string Handle;
    int Connection; // handed over at the handle; -1: the handle is closed
    std::string Why;
  };
  int regular = open(file.c_str(), O_RDONLY);
  const Case cases[] = {
      {"-1", 2, "-1", -1,
       "COM1 is DOOR32.SYS's telnet handle -1 (VERIPORT_COM1 is not set): no such open descriptor"},
      {"closed", 2, "40", -1,
       "COM1 is DOOR32.SYS's telnet handle 40 (VERIPORT_COM1 is not set): no such open descriptor"},
      {"a regular file", 2, "7", regular,
       "COM1 is DOOR32.SYS's telnet handle 7 (VERIPORT_COM1 is not set): not a socket"},
      {"a socket for a serial line", 1, "7", Pair.Door,
       "COM1 is DOOR32.SYS's serial handle 7 (VERIPORT_COM1 is not set): not a terminal"},
      {"no kind of line", 5, "7", Pair.Door,
       "COM1 is DOOR32.SYS's comm type 5, no kind of line (VERIPORT_COM1 is not set): not a valid "
       "setting"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(Dir + "/VERIPORT.LOG");
    WriteDoor32(Door32Text(c.Type, c.Handle));
    int pid = vpt::RunDoorHandingOver(vpt::BinPath("veriport"), Dir, c.Connection,
                                      c.Handle == "-1" ? -1 : std::stoi(c.Handle), {},
                                      Dir + "/stderr.txt", {"N1"});
    EXPECT_EQ(vpt::WaitChildFor(pid, 5000ms), 1);
    std::string err = vpt::ReadFile(Dir + "/stderr.txt");
    EXPECT_NE(err.find(c.Why), std::string::npos) << err;
    std::vector<std::string> lines = doordrv::LogLines(Log());
    ASSERT_EQ(lines.size(), 3u) << Log();
    EXPECT_TRUE(doordrv::IsLogLine(lines[1], c.Why)) << lines[1];
    EXPECT_TRUE(doordrv::IsLogLine(lines[2], NoLine)) << lines[2];
  }
  close(regular);
}

// Type 0 is a local session on the sysop's terminal, whatever the handle.
// The drop file may also be named on the command line, wherever the host
// put it, in either format: no NODEn.DAT is needed then.
TEST_F(Door32Host, LocalSessionsFromTheNodeOrTheCommandLine) {
  std::filesystem::create_directories(Dir + "/elsewhere");
  vpt::WriteFile(Dir + "/elsewhere/DOOR32.SYS", Door32Text(0, "-1", "\n"));
  vpt::FixtureDrop local;
  vpt::WriteFile(Dir + "/elsewhere/drop.def", vpt::DropFileText(local));
  struct Case {
    const char *What;
    std::vector<std::string> Args;
    bool NodeFile;
    std::string Name; // as the status bar shows it
  };
  const Case cases[] = {
      // A DOOR32.SYS has no city.
      {"the node's DOOR32.SYS", {"N1"}, true, "John Smith at 0 baud"},
      {"--dropfile PATH",
       {"--dropfile", Dir + "/elsewhere/DOOR32.SYS"},
       false,
       "John Smith at 0 baud"},
      {"--dropfile=PATH, a DORINFO1.DEF",
       {"--DROPFILE=" + Dir + "/elsewhere/drop.def"},
       false,
       "John Smith of New York"},
  };
  WriteDoor32(Door32Text(0, "9"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    if (!c.NodeFile) std::filesystem::remove(Dir + "/DATA/NODE1.DAT");
    std::filesystem::remove(Dir + "/VERIPORT.LOG");
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = c.Args;
    o.Cwd = Dir;
    o.Env = {"VERIPORT_COM1"};
    vpt::PtyProgram *p = vpt::Start(o);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(doordrv::WaitPrompt(p, doordrv::MenuPrompt, true)) << vpt::ScreenText(p);
    EXPECT_NE(vpt::Row(p, 24).find(c.Name), std::string::npos) << vpt::Row(p, 24);
    EXPECT_EQ(vpt::ScreenText(p).find("No node number specified"), std::string::npos);
    vpt::Type(p, "q");
    EXPECT_EQ(vpt::WaitExit(p), 0) << vpt::ScreenText(p);
    vpt::Stop(p);
    EXPECT_TRUE(LogHas("Veriport v1.02.xT; Normal exit.")) << Log();
  }
}

// The door does not outlive its caller: a hang-up or the host's SIGHUP
// ends it within a few seconds.
TEST_F(Door32Host, TheDoorEndsSoonAfterItsCaller) {
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "SIGHUP");
    WriteDoor32(Door32Text(2, "7"));
    vpt::TcpPair pair = vpt::ConnectedPair();
    ASSERT_GE(pair.Door, 0);
    vpt::TelnetCaller caller;
    caller.Fd = pair.Caller;
    int pid = vpt::RunDoorHandingOver(vpt::BinPath("veriport"), Dir, pair.Door, 7, {},
                                      Dir + "/stderr.txt", {"N1"});
    close(pair.Door); // the host keeps no copy here
    std::size_t seen = 0;
    ASSERT_NE(Sees(caller, Pause, seen), std::string::npos) << caller.Raw;
    if (hangUp)
      close(pair.Caller);
    else
      kill(pid, SIGHUP);
    int code = vpt::WaitChildFor(pid, 3000ms);
    EXPECT_NE(code, -1) << "still running after 3 s";
    if (hangUp) {
      EXPECT_EQ(code, 0);
    }
    if (!hangUp) close(pair.Caller);
  }
}

} // namespace

// The door serving a caller on COM2, a pseudo-terminal whose master end the
// test holds: the caller's terminal is emulated by libvterm as well, so both
// screens can be compared cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/support/bbs.h"
#include "tests/support/callerscreen.h"
#include "tests/support/ip232peer.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/telnetpeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller's end of COM2: a terminal program reading code page 437.
struct Caller {
  int Master = -1;
  std::string SlaveName;
  std::string Raw; // every byte the door sent
  vpt::CallerScreen Screen;
  bool Gone = false;

  Caller() { Master = vpt::OpenLineMaster(SlaveName); }
  ~Caller() { HangUp(); }
  Caller(const Caller &) = delete;
  Caller &operator=(const Caller &) = delete;

  void SetRows(int rows) { Screen.SetRows(rows); }
  void HangUp() {
    if (Master >= 0) close(Master);
    Master = -1;
  }
  // Reads what the door sent within `wait`, at most 64 KiB, so that a
  // door that sends without end is still looked at in between.
  void Pump(std::chrono::milliseconds wait = 20ms) {
    if (Master < 0 || Gone) return;
    pollfd p = {Master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[8192];
    for (int reads = 0; reads < 8; reads++) {
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) Gone = true;
        return;
      }
      Raw.append(buf, static_cast<std::size_t>(n));
      Screen.Feed(std::string(buf, static_cast<std::size_t>(n)));
    }
  }
  void Send(const std::string &keys) {
    ASSERT_EQ(write(Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string Row(int row) { return Screen.Row(row); }
  std::string Text() { return Screen.Text(); }
  vpt::CellInfo Cell(int col, int row) { return Screen.Cell(col, row); }
  termios LineSettings() {
    termios t{};
    int fd = open(SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
};

struct RemoteDoor : ::testing::Test {
  std::string Dir;
  vpt::FixtureBbs Bbs;
  Caller Line;
  vpt::PtyProgram *Door = nullptr;

  void SetUp() override {
    Dir = vpt::TempDir("remote");
    vpt::FixtureUser u;
    u.UserName = "JOHN SMITH";
    u.RealName = "JOHN SMITH";
    u.Password = "SECRET";
    u.Phone = "555-123-4567";
    Bbs.Users.push_back(u);
    Bbs.Drop.Port = "COM2";
    Bbs.Drop.Line = "2400 BAUD,N,8,1";
    Bbs.Drop.Graphics = 1;
  }
  void TearDown() override {
    vpt::Stop(Door);
    std::filesystem::remove_all(Dir);
  }
  void Start(const std::string &comDevice = "") {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions opts;
    opts.Program = vpt::BinPath("veriport");
    opts.Cwd = Dir;
    opts.Env = {"VERIPORT_COM2=" + (comDevice.empty() ? Line.SlaveName : comDevice)};
    Door = vpt::Start(opts);
    ASSERT_NE(Door, nullptr);
  }
  // Keeps both screens up to date until `text` is on the caller's.
  bool CallerSees(const std::string &text, std::chrono::milliseconds timeout = 5000ms) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      Line.Pump(10ms);
      vpt::Pump(Door, 0ms);
      if (Line.Text().find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool LocalSees(const std::string &text, std::chrono::milliseconds timeout = 5000ms) {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      Line.Pump(0ms);
      vpt::Pump(Door, 10ms);
      if (vpt::ScreenText(Door).find(text) != std::string::npos) return true;
    }
    return false;
  }
  int Exit(std::chrono::milliseconds timeout = 10000ms) {
    auto until = Clock::now() + timeout;
    int code = -1;
    while (Clock::now() < until) {
      Line.Pump(0ms);
      code = vpt::WaitExit(Door, 20ms);
      if (code != -1) break;
    }
    return code;
  }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  // Rows 1 to `rows` of both screens: same glyphs, and the same colours
  // wherever something is drawn.
  void ExpectSameScreens(int rows) {
    for (int row = 1; row <= rows; row++) {
      ASSERT_EQ(Line.Row(row), vpt::Row(Door, row)) << "row " << row << "\n"
                                                    << Line.Text() << "\n"
                                                    << vpt::ScreenText(Door);
      for (int col = 1; col <= 80; col++) {
        vpt::CellInfo caller = Line.Cell(col, row), local = vpt::Cell(Door, col, row);
        if (caller.Glyph == " ") continue;
        EXPECT_EQ(caller.Fg, local.Fg) << "fg at " << col << "," << row;
        EXPECT_EQ(caller.Bg < 0 ? 0 : caller.Bg, local.Bg < 0 ? 0 : local.Bg)
            << "bg at " << col << "," << row;
      }
    }
  }
};

TEST_F(RemoteDoor, CallerSeesWhatTheSysopSeesAndDrivesTheMenu) {
  // The rows of the local session window, so that both screens scroll alike.
  Line.SetRows(23);
  Start();
  ASSERT_TRUE(CallerSees("to Continue.")) << Line.Text();
  ASSERT_TRUE(LocalSees("to Continue.")) << vpt::ScreenText(Door);
  std::string screen = Line.Text();
  auto title = screen.find("Veriport Verification System v1.02.xT");
  ASSERT_NE(title, std::string::npos);
  int titleRow = 1 + static_cast<int>(std::count(screen.begin(), screen.begin() + title, '\n'));
  EXPECT_EQ(Line.Cell(23, titleRow).Glyph, "V");
  EXPECT_EQ(Line.Cell(23, titleRow).Fg, 11) << "pipe colour 11 reaches the caller";
  EXPECT_EQ(Line.Cell(1, titleRow - 1).Fg, 9);
  ExpectSameScreens(23);

  termios t = Line.LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_FALSE(t.c_cflag & (PARODD | CSTOPB));
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_TRUE(t.c_cflag & CLOCAL);

  Line.Send("\r");
  ASSERT_TRUE(CallerSees("(1-4,Q=Quit) :")) << Line.Text();
  ASSERT_TRUE(LocalSees("(1-4,Q=Quit) :"));
  EXPECT_NE(Line.Text().find("Use the Call Back Verifier."), std::string::npos);
  ExpectSameScreens(23);

  Line.Send("q");
  EXPECT_EQ(Exit(), 0);
  EXPECT_NE(Log().find("Veriport v1.02.xT; Normal exit."), std::string::npos) << Log();
  EXPECT_NE(Line.Raw.find("Q"), std::string::npos) << "the key is echoed to the caller";
}

TEST_F(RemoteDoor, SysopSeesTheModemConnectionLine) {
  Bbs.Drop.Line = "1200 BAUD,E,7,1";
  Start();
  ASSERT_TRUE(CallerSees("to Continue."));
  termios t = Line.LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  // A pty keeps CS8 without parity; the line text shows the framing.
  EXPECT_FALSE(t.c_cflag & PARODD) << "even parity";
  Line.Send("\r");
  ASSERT_TRUE(CallerSees("(1-4,Q=Quit) :"));
  // Pipe code 75 typed at an input prompt selects the drop file's rate
  // again and shows the connection line.
  Line.Send("2");
  ASSERT_TRUE(CallerSees("Password Handy!")) << Line.Text();
  Line.Send("|75");
  EXPECT_TRUE(LocalSees("\u25a0 Modem Connection at COM2:1200,E71")) << vpt::ScreenText(Door);
  Line.HangUp();
  EXPECT_EQ(Exit(), 0);
}

// A code typed at a line entry and the keys after it, in one write (a
// paste, a client that sends a line at once): the keys are taken at once,
// not after a sleep with them queued.
TEST_F(RemoteDoor, KeysAfterATypedCodeAreTakenAtOnce) {
  Start();
  ASSERT_TRUE(CallerSees("to Continue."));
  Line.Send("\r");
  auto count = [this](const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = Line.Raw.find(what); at != std::string::npos;
         at = Line.Raw.find(what, at + 1))
      n++;
    return n;
  };
  // Until the `n`th `what` has come.
  auto comes = [&](const std::string &what, std::size_t n) {
    auto until = Clock::now() + 5s;
    while (Clock::now() < until && count(what) < n) {
      Line.Pump(5ms);
      vpt::Pump(Door, 0ms);
    }
    return count(what) >= n;
  };
  std::size_t round = 0;
  for (const char *code : {"|99", "@99", "|75"}) {
    SCOPED_TRACE(code);
    round++;
    ASSERT_TRUE(comes("(1-4,Q=Quit) :", round)) << Line.Text();
    Line.Send("2");
    ASSERT_TRUE(comes("Password Handy!", round)) << Line.Text();
    vpt::Pump(Door, 300ms); // the door is asleep at the entry
    auto sent = Clock::now();
    Line.Send(std::string(code) + "WRONG\r");
    ASSERT_TRUE(comes("Invalid Password!!", round)) << Line.Text();
    EXPECT_LT(Clock::now() - sent, 500ms) << "the keys waited behind the code";
    ASSERT_TRUE(comes("to Continue.", round + 1));
    Line.Send("\r");
  }
}

struct LossCase {
  const char *Name;
  bool PressEnter;         // leave the banner's pause prompt first
  std::size_t WelcomeSize; // a VPWELCOM.ASC of this size, 0 for none
  const char *WaitFor;     // on the caller's screen before the line drops
};

class CarrierLoss : public RemoteDoor, public ::testing::WithParamInterface<LossCase> {};

TEST_P(CarrierLoss, EndsTheDoorWithCarrierDropped) {
  const LossCase &c = GetParam();
  if (c.WelcomeSize) {
    std::string text;
    for (int i = 0; text.size() < c.WelcomeSize; i++)
      text += "Line " + std::to_string(i) + " of a very long welcome screen.\r\n";
    vpt::WriteFile(Dir + "/VPWELCOM.ASC", text);
    Bbs.Drop.Graphics = 0;
  }
  Start();
  ASSERT_TRUE(CallerSees("to Continue."));
  if (c.PressEnter) Line.Send("\r");
  ASSERT_TRUE(CallerSees(c.WaitFor)) << Line.Text();
  Line.HangUp();
  if (c.WelcomeSize) {
    EXPECT_LT(Line.Raw.size(), c.WelcomeSize) << "the line dropped mid-listing";
  }
  auto start = Clock::now();
  EXPECT_EQ(Exit(), 0);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_NE(Log().find("Veriport v1.02.xT; Carrier dropped."), std::string::npos) << Log();
  EXPECT_TRUE(LocalSees("Carrier dropped."));
  const std::string &raw = vpt::RawOutput(Door);
  EXPECT_EQ(raw.substr(raw.size() - 6), "\x1b[?25h") << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(Remote, CarrierLoss,
                         ::testing::Values(LossCase{"PausePrompt", false, 0, "to Continue."},
                                           LossCase{"Menu", true, 0, "(1-4,Q=Quit) :"},
                                           LossCase{"LongListing", true, 512 * 1024,
                                                    "of a very long welcome screen."}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---- A caller who stops reading in the middle of a long display file ----

enum class StallEnd { ReadAgain, HangUp, Sigterm };

struct StallCase {
  const char *Name;
  StallEnd End;
};

class StalledCaller : public RemoteDoor, public ::testing::WithParamInterface<StallCase> {};

const std::string MenuPrompt = "(1-4,Q=Quit) :";

// The door fills the device and its own queue, then waits for the line: it
// stays asleep, still answers a hang-up or SIGTERM at once, and a caller
// who reads again gets every byte in order.
TEST_P(StalledCaller, TheDoorSleepsAnswersAndLosesNothing) {
  const StallCase &c = GetParam();
  // Numbered lines: a piece lost, doubled or out of order shows.
  std::string text = vpt::NumberedLines(1u << 20);
  vpt::WriteFile(Dir + "/VPWELCOM.ASC", text);
  Bbs.Drop.Graphics = 0;
  Start();
  ASSERT_TRUE(CallerSees("to Continue."));
  Line.Send("\r");
  auto until = Clock::now() + 20s;
  while (Clock::now() < until && Line.Raw.find("0002000 of") == std::string::npos)
    Line.Pump(10ms);
  ASSERT_NE(Line.Raw.find("0002000 of"), std::string::npos) << "the file never came";

  // Until the device is full (the caller's end shows a full read buffer of
  // its own, the rest stays behind it) and stays so: the door waits now.
  int queued = -1, before = -2;
  while (Clock::now() < until && (queued != before || queued < 4000)) {
    before = queued;
    vpt::Pump(Door, 100ms);
    ioctl(Line.Master, FIONREAD, &queued);
  }
  ASSERT_GE(queued, 4000) << "the device never filled";
  int pid = vpt::Pid(Door);
  double cpu0 = vpt::CpuSeconds(pid);
  long sleeps0 = vpt::StatusNumber(pid, "voluntary_ctxt_switches");
  auto stall = Clock::now();
  while (Clock::now() - stall < 1s)
    vpt::Pump(Door, 20ms);
  double cpu = vpt::CpuSeconds(pid) - cpu0;
  long sleeps = vpt::StatusNumber(pid, "voluntary_ctxt_switches") - sleeps0;
  ASSERT_GE(cpu0, 0);
  ASSERT_GE(sleeps0, 0);
  EXPECT_LT(cpu, 0.05) << "the door must sleep while the line takes nothing";
  // A wake-up a second, and one to draw what was shown before the stall.
  EXPECT_LE(sleeps, 4) << "the door woke " << sleeps << " times in a second";
  ASSERT_EQ(Line.Raw.find(MenuPrompt), std::string::npos) << "the file ended before the stall";

  auto start = Clock::now();
  switch (c.End) {
  case StallEnd::ReadAgain:
    ASSERT_TRUE(CallerSees(MenuPrompt, 30s)) << "the rest of the file never came";
    EXPECT_NE(Line.Raw.find(text), std::string::npos) << "bytes lost, doubled or reordered";
    Line.Send("q");
    EXPECT_EQ(Exit(), 0);
    break;
  case StallEnd::HangUp:
    Line.HangUp();
    EXPECT_EQ(Exit(), 0);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_NE(Log().find("Veriport v1.02.xT; Carrier dropped."), std::string::npos) << Log();
    break;
  case StallEnd::Sigterm:
    vpt::Kill(Door, SIGTERM);
    // Still not read for a moment: the door must have stopped the file by
    // itself, not because the line took its bytes.
    vpt::Pump(Door, 200ms);
    EXPECT_EQ(Exit(), 1);
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(Line.Raw.find(text.substr(text.size() - 100)), std::string::npos)
        << "the door went on with the file after SIGTERM";
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Remote, StalledCaller,
                         ::testing::Values(StallCase{"ReadAgain", StallEnd::ReadAgain},
                                           StallCase{"HangUp", StallEnd::HangUp},
                                           StallCase{"Sigterm", StallEnd::Sigterm}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A telnet caller with a 4 KiB receive buffer who stops reading in the
// middle of a long display file: the door waits for the line, and still
// counts the caller idle (no key, no output taken) and ends at the idle
// time-out, while the sysop's status bar goes on following the time left.
TEST_F(RemoteDoor, ACallerWhoStopsReadingTimesOutAsIdle) {
  std::string text = vpt::NumberedLines(16u << 20);
  vpt::WriteFile(Dir + "/VPWELCOM.ASC", text);
  Bbs.Drop.Graphics = 0;
  // The bar shows 1 minute left from the first second to the 61st, then 0:
  // the caller stops reading in between, and the door must still draw it.
  Bbs.Drop.Minutes = 2;
  vpt::WriteBbs(Dir, Bbs);
  int port = vpt::FreePort();
  ASSERT_GT(port, 0);
  vpt::RunOptions opts;
  opts.Program = vpt::BinPath("veriport");
  opts.Cwd = Dir;
  opts.Env = {"VERIPORT_COM2=telnet-listen:127.0.0.1:" + std::to_string(port),
              "VERIPORT_IDLE_MINUTES=1"};
  Door = vpt::Start(opts);
  ASSERT_NE(Door, nullptr);
  ASSERT_TRUE(LocalSees("Waiting for a telnet caller"));

  vpt::TelnetCaller caller;
  caller.Fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(caller.Fd, 0);
  int small = 4096;
  ASSERT_EQ(setsockopt(caller.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller.Fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  fcntl(caller.Fd, F_SETFL, O_NONBLOCK);
  ASSERT_NE(vpt::WaitForData(caller, "to Continue."), std::string::npos);
  auto started = Clock::now();
  while (Clock::now() - started < 25s)
    vpt::Pump(Door, 100ms);
  ASSERT_NE(vpt::Row(Door, 25).find("Time: 1 mins"), std::string::npos) << vpt::ScreenText(Door);
  vpt::Send(caller, "\r");
  ASSERT_NE(vpt::WaitForData(caller, "0000100 of a welcome"), std::string::npos);

  // From here on the caller reads nothing.
  auto stalled = Clock::now();
  bool barFollowed = false;
  int code = -1;
  while (code == -1 && Clock::now() - stalled < 100s) {
    code = vpt::WaitExit(Door, 200ms);
    if (vpt::Row(Door, 25).find("Time: 0 mins") != std::string::npos) barFollowed = true;
  }
  auto ended = Clock::now() - stalled;
  close(caller.Fd);
  EXPECT_EQ(code, 0) << "the door was still there after 100 s";
  EXPECT_GT(ended, 50s);
  EXPECT_LT(ended, 70s);
  EXPECT_NE(Log().find("Idle time-out."), std::string::npos) << Log();
  EXPECT_NE(Log().find("Veriport v1.02.xT; Carrier dropped."), std::string::npos) << Log();
  EXPECT_TRUE(barFollowed) << "the status bar stood still while the line was full";
}

TEST_F(RemoteDoor, NoDeviceMeansNoDriver) {
  Start(Dir + "/no-such-tty");
  EXPECT_EQ(Exit(), 1);
  EXPECT_NE(Log().find("Veriport v1.02.xT; FOSSIL driver not installed!"), std::string::npos)
      << Log();
  std::string screen = vpt::ScreenText(Door);
  std::size_t notice = screen.find("\u25a0 Veriport v1.02.xT; FOSSIL driver not installed!");
  EXPECT_NE(notice, std::string::npos) << screen;
  std::string why = "COM2 is VERIPORT_COM2=" + Dir + "/no-such-tty: no such file";
  EXPECT_GT(screen.find(why.substr(0, 60)), notice) << "the reason comes after: " << screen;
  EXPECT_EQ(Log().find("no such file"), std::string::npos) << "the log stays as it was";
}

struct DriverCase {
  const char *Name;
  std::string Setting; // VERIPORT_COM2; "" leaves it unset; @ is the door's directory
  std::string Why;     // what the second line says after "COM2 is "
};

// Without a terminal, the reason goes to standard error.
class NoDriver : public RemoteDoor, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(NoDriver, SaysWhatWasTriedAndWhy) {
  DriverCase c = GetParam();
  vpt::WriteBbs(Dir, Bbs);
  vpt::WriteFile(Dir + "/plain-file", "");
  auto at = [&](std::string s) {
    for (std::size_t i; (i = s.find('@')) != std::string::npos;)
      s.replace(i, 1, Dir);
    return s;
  };
  std::vector<std::string> env = {"VERIPORT_COM2=" + at(c.Setting)};
  if (c.Setting.empty()) env = {"VERIPORT_COM2="};
  vpt::RunResult r = vpt::Run(vpt::BinPath("veriport"), {}, Dir, env);
  EXPECT_EQ(r.ExitCode, 1);
  // The default device's reason depends on the machine.
  std::string line = "COM2 is " + at(c.Why) + (c.Setting.empty() ? "" : "\n");
  EXPECT_NE(r.Output.find(line), std::string::npos) << r.Output;
  EXPECT_NE(Log().find("Veriport v1.02.xT; FOSSIL driver not installed!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Remote, NoDriver,
    ::testing::Values(
        DriverCase{"Missing", "@/ttyQ9", "VERIPORT_COM2=@/ttyQ9: no such file"},
        DriverCase{"NotATerminal", "@/plain-file", "VERIPORT_COM2=@/plain-file: not a terminal"},
        DriverCase{"Default", "", "/dev/ttyS1 (the default; VERIPORT_COM2 is not set): "},
        DriverCase{"Malformed", "ip232:nowhere",
                   "VERIPORT_COM2=ip232:nowhere: not a valid setting"},
        DriverCase{"NotASocket", "telnet-fd:0", "VERIPORT_COM2=telnet-fd:0: not a socket"},
        DriverCase{"NoDescriptor", "ip232-fd:999",
                   "VERIPORT_COM2=ip232-fd:999: no such open descriptor"},
        DriverCase{
            "UnknownKind", "tcp:1234",
            "VERIPORT_COM2=tcp:1234: no such file (the setting is a device path such as "
            "/dev/ttyUSB0, direct:DEVICE, ip232:HOST:PORT, ip232-fd:N, serial-fd:N, telnet-fd:N, "
            "telnet-listen:[HOST:]PORT or stdio)"}),
    [](const auto &info) { return std::string(info.param.Name); });

// A value the idle time-out cannot use is named at the start, not taken
// silently for "no limit".
TEST_F(RemoteDoor, BadIdleMinutesAreNamed) {
  vpt::WriteBbs(Dir, Bbs);
  struct Case {
    const char *Minutes;
    bool Named;
  } cases[] = {{"abc", true}, {"-5", true}, {"1441", true},  {"5x", true},
               {" 5", true},  {"0", false}, {"1440", false}, {"", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Minutes);
    vpt::RunResult r = vpt::Run(
        vpt::BinPath("veriport"), {}, Dir,
        {"VERIPORT_COM2=" + Dir + "/ttyQ9", std::string("VERIPORT_IDLE_MINUTES=") + c.Minutes});
    EXPECT_EQ(r.ExitCode, 1);
    std::string notice = std::string("VERIPORT_IDLE_MINUTES=") + c.Minutes +
                         " is not 0 to 1440 minutes: no idle time-out\n";
    EXPECT_EQ(r.Output.find(notice) != std::string::npos, c.Named) << r.Output;
    EXPECT_EQ(r.Output.find("idle time-out") != std::string::npos, c.Named) << r.Output;
  }
}

TEST_F(RemoteDoor, RefusedConnectionIsNamed) {
  int port = vpt::RefusedPort();
  ASSERT_GE(port, 0);
  vpt::WriteBbs(Dir, Bbs);
  std::string setting = "ip232:127.0.0.1:" + std::to_string(port);
  vpt::RunResult r = vpt::Run(vpt::BinPath("veriport"), {}, Dir, {"VERIPORT_COM2=" + setting});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Output.find("COM2 is VERIPORT_COM2=" + setting + ": connection refused"),
            std::string::npos)
      << r.Output;
}

} // namespace

// The call-back verifier end to end on the real clock: the door's local
// screen through libvterm, COM2 a pty whose master a Hayes modem with the
// caller behind it plays. The other paths run in process, on the fake
// clock, in tests/unit/callback_inprocess_test.cpp.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/screen/console.h"
#include "tests/support/bbs.h"
#include "tests/support/callback_bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/hayes.h"
#include "tests/support/modem_window.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;
using vpt::HayesClock;

long Ms(HayesClock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What differs between the local screen and the window as it must be.
std::string WindowDifferences(vpt::PtyProgram *p, const vpt::ModemWindowText &t) {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      vpt::ModemWindowCell want;
      if (!vpt::ExpectedModemCell(t, col, row, want)) continue;
      vpt::CellInfo got = vpt::Cell(p, col, row);
      int bg = got.Bg < 0 ? 0 : got.Bg;
      if (got.Glyph != vp::console::Glyph(want.Char) || got.Fg != want.Fg || bg != want.Bg) {
        out += "at " + std::to_string(col) + "," + std::to_string(row) + ": '" + got.Glyph + "' " +
               std::to_string(got.Fg) + "/" + std::to_string(bg) + " for '" +
               std::string(vp::console::Glyph(want.Char)) + "' " + std::to_string(want.Fg) + "/" +
               std::to_string(want.Bg) + "\n";
      }
    }
  }
  return out;
}

// A cell's glyph and colours, blanks without colours.
std::string Look(vpt::PtyProgram *p, int col, int row) {
  vpt::CellInfo c = vpt::Cell(p, col, row);
  if (c.Glyph == " ") return " ";
  return c.Glyph + std::to_string(c.Fg) + "/" + std::to_string(c.Bg < 0 ? 0 : c.Bg);
}

const std::string Pause = "Press Any key to Continue.";
const std::string Continue = "Continue with Callback (Y/n) ?";

class CallbackEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("callback-e2e");
    Bbs = vpt::CallbackBbs();
  }
  void TearDown() override {
    vpt::Stop(Door);
    vpt::DropHayesLine(Modem);
    std::filesystem::remove_all(Dir);
  }
  void Start(const std::string &com2) {
    vpt::WriteBbs(Dir, Bbs);
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    if (!com2.empty()) o.Env = {"VERIPORT_COM2=" + com2};
    o.Env.insert(o.Env.end(), ExtraEnv.begin(), ExtraEnv.end());
    Door = vpt::Start(o);
    ASSERT_NE(Door, nullptr);
  }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  std::string Users() { return vpt::ReadFile(Dir + "/DATA/USERS.DAT"); }
  std::string Called() { return vpt::ReadFile(Dir + "/CALLED.TXT"); }
  std::string ActionText() {
    std::string s;
    for (int col = 29; col < 29 + 28; ++col)
      s += vpt::Cell(Door, col, 7).Glyph;
    return Trimmed(s);
  }
  bool WindowOpen() { return vpt::Cell(Door, 33, 6).Glyph == "["; }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::HayesModem Modem;
  vpt::PtyProgram *Door = nullptr;
  std::vector<std::string> ExtraEnv;
};

// One record of the line shim's log: a write, or a DTR change with what
// the UART still held then.
struct LineEvent {
  bool Dtr;          // a DTR change; else a write
  bool Raised;       // DTR's new state
  int Unsent;        // bytes the UART held at the change
  std::string Bytes; // written
};

std::vector<LineEvent> LineEvents(const std::string &log) {
  std::vector<LineEvent> out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    std::string head = log.substr(at, end - at);
    at = end + 1;
    if (head.rfind("W ", 0) == 0) {
      std::size_t n = std::stoul(head.substr(2));
      out.push_back({false, false, 0, log.substr(at, n)});
      at += n;
    } else if (head.rfind("D ", 0) == 0) {
      out.push_back({true, head[2] == '1', std::stoi(head.substr(4)), ""});
    }
  }
  return out;
}

// A long-distance call-back to a typed number, every wait on the real
// clock: what the modem gets and when, the window at each step, the screen
// given back, the log, the record and the called file.
TEST_F(CallbackEndToEnd, LongDistanceCallBackOnTheRealClock) {
  vpt::WriteFile(Dir + "/PHONE.CTL", "555-/\r\n");
  Bbs.Config += "PHONECTL=PHONE.CTL\r\nLDPREFIX=1-\r\n";
  Modem.BeforeHangUp = {{Pause, "\r"},
                        {"(1-4,Q=Quit) :", "1"},
                        {"Choice : ", "2"},
                        {"Number : ", "713-555-0142\r"},
                        {"Reason : ", "moved\r"},
                        {"Hang up and allow you to call back.", ""},
                        {Pause, "\r"},
                        {Continue, "\r"},
                        {"Hit Return when Ready to disconnect.", ""},
                        {Pause, "\r"}};
  Modem.DialAnswer = "\r\nCONNECT 2400\r\n";
  Modem.AfterConnect = {{Pause, "\r"},
                        {"Enter your logon Password :", "Secret\r"},
                        {"full validated user access.", ""},
                        {Pause, "\r"},
                        {"Hanging Up... ", "", true, true}};
  std::string slave = vpt::OpenHayesLine(Modem);
  ASSERT_FALSE(slave.empty());
  Start(slave);

  const std::string dial = "ATDT1-713-555-0142";
  std::vector<std::string> before, beforeText; // the local screen before the window
  bool sawHangingUp = false, sawInit = false, sawDialing = false, sawAnswer = false,
       sawRestored = false;
  HayesClock::time_point answerShownAt{}, closedAt{};
  auto until = HayesClock::now() + 60s;
  int exitCode = -1;
  while (HayesClock::now() < until) {
    vpt::PumpHayes(Modem, 2ms);
    vpt::Pump(Door, 0ms);
    if (Modem.Phase == vpt::HayesPhase::Caller && !WindowOpen()) {
      before.clear();
      beforeText.clear();
      for (int row = 1; row <= 23; ++row) {
        beforeText.push_back(vpt::Row(Door, row));
        std::string r;
        for (int col = 1; col <= 80; ++col)
          r += Look(Door, col, row);
        before.push_back(r);
      }
    }
    if (WindowOpen() && !sawHangingUp && ActionText() == "Hanging Up") {
      sawHangingUp = true;
      vpt::Pump(Door, 50ms);
      EXPECT_EQ(WindowDifferences(Door, {"Hanging Up", {}, {}}), "");
    }
    if (!sawInit && Modem.Commands.size() == 1) {
      sawInit = true;
      vpt::Pump(Door, 50ms);
      EXPECT_EQ(WindowDifferences(Door, {"Initializing Modem", {"", "", "ATZ"}, {}}), "");
    }
    if (!sawDialing && Modem.Commands.size() == 2) {
      sawDialing = true;
      vpt::Pump(Door, 50ms);
      EXPECT_EQ(WindowDifferences(Door, {"Dialing", {"", "ATZ", dial}, {}}), "");
    }
    if (!sawAnswer && WindowOpen() &&
        vpt::Row(Door, 17).find("CONNECT 2400") != std::string::npos) {
      sawAnswer = true;
      answerShownAt = HayesClock::now();
      EXPECT_EQ(WindowDifferences(
                    Door, {"Awaiting Carrier", {"", "ATZ", dial}, {"", "", "CONNECT 2400"}}),
                "");
    }
    if (sawAnswer && !sawRestored && !WindowOpen()) {
      sawRestored = true;
      closedAt = HayesClock::now();
      vpt::Pump(Door, 50ms);
      ASSERT_EQ(before.size(), 23u);
      for (int row = 1; row <= 23; ++row) {
        if (beforeText[row - 1].find("Press Any key") != std::string::npos)
          continue; // erased since
        std::string now;
        for (int col = 1; col <= 80; ++col)
          now += Look(Door, col, row);
        EXPECT_EQ(now, before[row - 1]) << "row " << row;
      }
    }
    exitCode = vpt::WaitExit(Door, 0ms);
    if (exitCode != -1) break;
  }
  auto endedAt = HayesClock::now();
  EXPECT_EQ(exitCode, 0) << "a lost carrier is a normal end";
  EXPECT_TRUE(sawHangingUp && sawInit && sawDialing && sawAnswer && sawRestored)
      << sawHangingUp << sawInit << sawDialing << sawAnswer << sawRestored;

  // The bytes after the good-bye: the init string and the dial string.
  std::string bytes = vpt::HayesBytes(Modem);
  std::size_t hangUp = bytes.find("Hanging up...see ya in a minute!\n\r");
  ASSERT_NE(hangUp, std::string::npos);
  std::size_t atz = hangUp + 34;
  ASSERT_GE(bytes.size(), atz + 4 + dial.size() + 1);
  EXPECT_EQ(bytes.substr(atz, 4 + dial.size() + 1), "ATZ\r" + dial + "\r");
  EXPECT_EQ(Modem.Commands, (std::vector<std::string>{"ATZ", dial}));
  EXPECT_TRUE(Modem.Text.find("- Calling you back at 555-0199") != std::string::npos)
      << "the number on file for a long-distance call";

  // The waits: 5 s with DTR down, 20 ms after each command character and
  // 12 ms more before its CR, 8 s after the init string. A byte leaves
  // when the door next looks after the line, so single gaps jitter by a
  // few milliseconds; a whole command may not be quicker than its waits.
  auto at = [&](std::size_t i) { return Modem.Received[i].At; };
  // The gap starts when the modem thread gets round to reading the
  // good-bye, which lags the door by tens of milliseconds on a loaded
  // machine; a wait counted in whole clock seconds would be up to 1 s short.
  long down = Ms(at(atz) - Modem.HangUpTextAt);
  EXPECT_GE(down, 5000 - 150);
  EXPECT_LT(down, 6500);
  std::size_t dialAt = atz + 4;
  for (std::size_t i = atz + 1; i < dialAt + dial.size() + 1; ++i) {
    if (i == dialAt) continue; // after the 8 s
    EXPECT_GE(Ms(at(i) - at(i - 1)), 12) << "before byte " << i - atz;
  }
  EXPECT_GE(Ms(at(atz + 3) - at(atz)), 3 * 20 + 12 - 3);
  EXPECT_LT(Ms(at(atz + 3) - at(atz)), 3 * 20 + 12 + 200);
  long dialTook = Ms(at(dialAt + dial.size()) - at(dialAt));
  EXPECT_GE(dialTook, static_cast<long>(dial.size()) * 20 + 12 - 3);
  EXPECT_LT(dialTook, static_cast<long>(dial.size()) * 20 + 12 + 400);
  long init = Ms(at(dialAt) - at(dialAt - 1));
  EXPECT_GE(init, 8000 - 10);
  EXPECT_LT(init, 9500);
  // 2 s after the dial string, then the answer shown for 1 s, then 3 s
  // before the caller is asked for Enter.
  auto dialled = at(dialAt + dial.size());
  std::size_t pauseAt = 0;
  auto pauseSent = vpt::HayesArrival(Modem, "Press Any key", dialAt, pauseAt);
  ASSERT_NE(pauseAt, std::string::npos);
  EXPECT_GE(Ms(answerShownAt - dialled), 2000 - 10);
  EXPECT_LT(Ms(answerShownAt - dialled), 3000);
  EXPECT_GE(Ms(closedAt - answerShownAt), 950);
  EXPECT_LT(Ms(closedAt - answerShownAt), 1600);
  EXPECT_GE(Ms(pauseSent - dialled), 6000 - 10);
  EXPECT_LT(Ms(pauseSent - dialled), 7500);
  // The long-distance hang-up: 8 s with DTR down, then the next key wait
  // finds no carrier.
  ASSERT_FALSE(Modem.StepsDoneAt.empty());
  long lastHangUp = Ms(endedAt - Modem.StepsDoneAt.back());
  EXPECT_GE(lastHangUp, 8000 - 10);
  EXPECT_LT(lastHangUp, 9500);

  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199", "Number Change; NMBR=713-555-0142",
                    "Reason : ", "\n\rmoved", "# 713-555-0142", "Initialized Modem; \"ATZ\"",
                    "Dialed JOHN SMITH; \"1-713-555-0142\"", "CONNECT 2400",
                    "Callback password entered.", "Veriport v1.02.xT; Carrier dropped."});
  EXPECT_EQ(Users(), vpt::CallbackUsersFile(
                         vpt::CallbackUpgraded(vpt::CallbackJohn(), "Verified at 713-555-0142")));
  EXPECT_EQ(Called(), "713-555-0142\r\n");
}

// On a serial port whose modem hangs up when DTR drops, the good-bye must
// be on the wire before DTR goes low: the shim makes the pty a port with
// DTR and a UART that takes its time.
TEST_F(CallbackEndToEnd, GoodbyeIsSentBeforeDtrDrops) {
  const std::string log = Dir + "/line.log";
  const char *asan = std::getenv("ASAN_OPTIONS");
  ExtraEnv = {"LD_PRELOAD=" VERIPORT_LINESHIM, "VPT_LINE_LOG=" + log, "VPT_LINE_CPS=20000",
              // The shim comes before the sanitizer's runtime.
              std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  Modem.BeforeHangUp = {{Pause, "\r"},
                        {"(1-4,Q=Quit) :", "1"},
                        {"Choice : ", "1"},
                        {Continue, "\r"},
                        {"Hit Return when Ready to disconnect.", ""},
                        {Pause, "\r"}};
  std::string slave = vpt::OpenHayesLine(Modem);
  ASSERT_FALSE(slave.empty());
  Start(slave);

  auto dtrChanges = [&] {
    int n = 0;
    for (const LineEvent &e : LineEvents(vpt::ReadFile(log)))
      n += e.Dtr;
    return n;
  };
  // Up at the start, down for the hang-up, up again before the init string.
  auto until = HayesClock::now() + 30s;
  while (HayesClock::now() < until && dtrChanges() < 3) {
    vpt::PumpHayes(Modem, 5ms);
    vpt::Pump(Door, 0ms);
  }
  std::vector<LineEvent> events = LineEvents(vpt::ReadFile(log));
  ASSERT_FALSE(events.empty()) << "the shim saw the line";
  EXPECT_TRUE(events.front().Dtr && events.front().Raised) << "DTR is raised at the start";
  std::size_t low = 1;
  while (low < events.size() && !(events[low].Dtr && !events[low].Raised))
    ++low;
  ASSERT_LT(low, events.size()) << "DTR never dropped";
  std::string before;
  for (std::size_t i = 0; i < low; ++i)
    before += events[i].Bytes;
  const std::string goodbye = "Hanging up...see ya in a minute!\n\r";
  ASSERT_GE(before.size(), goodbye.size());
  EXPECT_EQ(before.substr(before.size() - goodbye.size()), goodbye);
  EXPECT_EQ(events[low].Unsent, 0) << "DTR dropped while the UART still held bytes";
  ASSERT_LT(low + 1, events.size());
  EXPECT_TRUE(events[low + 1].Dtr && events[low + 1].Raised) << "nothing sent while DTR is low";
}

// ---- The local test: no modem, the sysop at the keyboard ----

class LocalTest : public CallbackEndToEnd {
protected:
  void SetUp() override {
    CallbackEndToEnd::SetUp();
    Bbs.Drop.Port = "COM0";
    Bbs.Drop.Line = "0 BAUD,N,8,1";
  }
  // From the start to the question after the screening, through main-menu
  // key 1 and the number on file.
  void ToContinue() {
    Start("");
    ASSERT_TRUE(WaitPrompt(Door, Pause));
    Press(Door, " ");
    ASSERT_TRUE(WaitPrompt(Door, MenuPrompt, true));
    Press(Door, "1");
    ASSERT_TRUE(WaitPrompt(Door, "Choice : "));
    Press(Door, "1");
    ASSERT_TRUE(WaitPrompt(Door, Continue, true)) << vpt::ScreenText(Door);
  }
  // On to the password prompt.
  void ToPassword() {
    ASSERT_NO_FATAL_FAILURE(ToContinue());
    Press(Door, "\r");
    ASSERT_TRUE(WaitPrompt(Door, "Enter your logon Password :"));
    EXPECT_NE(vpt::ScreenText(Door).find("Local Veriport Test."), std::string::npos);
  }
};

TEST_F(LocalTest, PasswordUpgradesWithoutDialling) {
  ToPassword();
  // Longer than the stored password: the entry is cut to its length.
  Press(Door, "secretly\r");
  ASSERT_TRUE(WaitPrompt(Door, Pause));
  std::string screen = vpt::ScreenText(Door);
  EXPECT_NE(screen.find("Welcome to the Board!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("secret"), std::string::npos) << "the entry echoes masked";
  Press(Door, " ");
  ASSERT_TRUE(WaitPrompt(Door, MenuPrompt, true));
  Press(Door, "q");
  EXPECT_EQ(vpt::WaitExit(Door), 0);
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199", "Veriport v1.02.xT; Normal exit."});
  EXPECT_EQ(Users(), vpt::CallbackUsersFile(vpt::CallbackUpgraded(vpt::CallbackJohn())));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/CALLED.TXT")) << "a local test calls nobody";
}

TEST_F(LocalTest, WrongPasswordEndsAtOnceWithExitCodeOne) {
  ToPassword();
  Press(Door, "secre\r");
  EXPECT_EQ(vpt::WaitExit(Door), 1);
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199"});
  EXPECT_EQ(Users(), vpt::CallbackUsersFile(vpt::CallbackJohn()));
  EXPECT_EQ(vpt::ScreenText(Door).find("Invalid"), std::string::npos);
}

// A FIFO in place of a screening file: skipped as a file that cannot be
// opened, and the door goes on (it once froze in the open, deaf to
// signals); SIGTERM at the next prompt still ends it at once.
TEST_F(LocalTest, AFifoAsAScreeningFileIsSkipped) {
  for (const char *key : {"BADFILE", "BADNAMEFILE", "CALLEDFILE", "PHONECTL"}) {
    SCOPED_TRACE(key);
    TearDown();
    SetUp();
    ASSERT_EQ(mkfifo((Dir + "/SCREEN.TXT").c_str(), 0600), 0);
    Bbs.Config += std::string(key) + "=SCREEN.TXT\r\n";
    ASSERT_NO_FATAL_FAILURE(ToContinue());
    auto sent = std::chrono::steady_clock::now();
    vpt::Kill(Door, SIGTERM);
    EXPECT_EQ(vpt::WaitExit(Door, 2000ms), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
  }
}

} // namespace

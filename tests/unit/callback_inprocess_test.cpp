// The call-back verifier, the whole door in a child process on the fake
// clock (its seconds of waiting cost nothing), with COM2 a pty whose master
// the test plays as a Hayes modem with the caller behind it. The real waits
// and the local screen are checked end to end in tests/e2e/callback_test.cpp.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "door/startup.h"
#include "platform/os/clock.h"
#include "tests/support/bbs.h"
#include "tests/support/callback_bbs.h"
#include "tests/support/door_child.h"
#include "tests/support/door_driver.h"
#include "tests/support/hayes.h"
#include "tests/support/pty.h"

namespace {

using namespace std::chrono_literals;
using doordrv::ExpectLog;

vpt::FixtureUser John() {
  return vpt::CallbackJohn();
}
vpt::FixtureUser JohnAtB(const std::string &note = "") {
  return vpt::CallbackUpgraded(John(), note);
}
std::string UsersFile(const vpt::FixtureUser &john) {
  return vpt::CallbackUsersFile(john);
}

const std::string Pause = "Press Any key to Continue.";
const std::string Continue = "Continue with Callback (Y/n) ?";
const std::string Disconnect = "Hit Return when Ready to disconnect.";
const std::string PasswordPrompt = "Enter your logon Password :";
// A modem in verbose mode starts its answer with a line end.
const std::string Connect = "\r\nCONNECT 2400\r\n";

const std::string Startup = "Veriport v1.02.xT; Startup.";
const std::string Init = "Initialized Modem; \"ATZ\"";
const std::string Entered = "Callback password entered.";
const std::string Dropped = "Veriport v1.02.xT; Carrier dropped.";
const std::string Normal = "Veriport v1.02.xT; Normal exit.";

vpt::HayesStep Key(const std::string &waitFor, const std::string &keys) {
  return {waitFor, keys, false, false};
}
vpt::HayesStep Drop(const std::string &waitFor) {
  return {waitFor, "", true, false};
}

class Callback : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("callback");
    Bbs = vpt::CallbackBbs();
    Bbs.Drop.Graphics = 0;
    // On the fake clock the door's 8 s after the init string pass before a
    // modem could answer, so an OK would land in the dial result. The
    // discarded OK is seen end to end, on the real clock.
    Modem.AnswersOk = false;
  }
  void TearDown() override {
    vpt::DropHayesLine(Modem);
    std::filesystem::remove_all(Dir);
  }

  // The banner's pause, main-menu key 1 and the number menu's `choice`.
  void ThroughMenu(const std::string &choice) {
    Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
    Modem.BeforeHangUp.push_back(Key("(1-4,Q=Quit) :", "1"));
    Modem.BeforeHangUp.push_back(Key("Choice : ", choice));
  }
  // From the continue prompt to the hang-up.
  void ThroughAnnouncement() {
    Modem.BeforeHangUp.push_back(Key(Continue, "\r"));
    Modem.BeforeHangUp.push_back(Key(Disconnect, ""));
    Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
  }
  // On the call-back: Enter at the pause, then the password.
  void ThroughPassword(const std::string &password) {
    Modem.AfterConnect.push_back(Key(Pause, "\r"));
    Modem.AfterConnect.push_back(Key(PasswordPrompt, password + "\r"));
  }
  // From the continue prompt through a call-back that connects to the
  // password.
  void ThroughCallBack(const std::string &password) {
    ThroughAnnouncement();
    Modem.DialAnswer = Connect;
    ThroughPassword(password);
  }
  // At the number menu's prompts: `number` and the reason for it.
  void TypedNumber(const std::string &number, const std::string &reason) {
    Modem.BeforeHangUp.push_back(Key("Number : ", number + "\r"));
    Modem.BeforeHangUp.push_back(Key("Reason : ", reason + "\r"));
  }

  // Runs the door until it ends; its exit code (-1: it had to be killed).
  int Run(const std::vector<std::string> &args = {}) {
    vpt::WriteBbs(Dir, Bbs);
    EXPECT_EQ(vpt::ReadFile(Dir + "/DATA/USERS.DAT"), UsersFile(Bbs.Users[0]));
    return vpt::RunDoorOnModem(Dir, Modem, args);
  }

  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  std::string Users() { return vpt::ReadFile(Dir + "/DATA/USERS.DAT"); }
  std::string Called() { return vpt::ReadFile(Dir + "/CALLED.TXT"); }
  std::string Sent() { return vpt::HayesBytes(Modem); }
  bool SentText(const std::string &text) { return Modem.Text.find(text) != std::string::npos; }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::HayesModem Modem;
};

TEST_F(Callback, NumberOnFileIsCalledBackAndUpgraded) {
  vpt::WriteFile(Dir + "/CALLED.TXT", "555-0198\r\n555-0199 \r\n");
  ThroughMenu("1");
  Modem.BeforeHangUp.push_back(Key(Pause, "\r")); // the called file's pause
  ThroughCallBack("sEcReT");
  Modem.AfterConnect.push_back(Key("Welcome to the Board!", ""));
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back(Key("(1-4,Q=Quit) :", "q"));

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Modem.Commands, (std::vector<std::string>{"ATZ", "ATDT555-0199"}));
  ExpectLog(Log(), {Startup, "555-0199", Init, "Dialed JOHN SMITH; \"555-0199\"", "CONNECT 2400",
                    Entered, Normal});
  EXPECT_EQ(Users(), UsersFile(JohnAtB())) << "no note for the number on file";
  EXPECT_EQ(Called(), "555-0198\r\n555-0199 \r\n555-0199\r\n");
  EXPECT_TRUE(SentText("- Calling you back at 555-0199")) << Modem.Text;
  EXPECT_TRUE(SentText("When you see RING type ATA<ENTER>"));
  EXPECT_TRUE(SentText("You only Get (1) Try at this!"));
  EXPECT_EQ(Modem.Text.find("sEcReT"), std::string::npos) << "the password echoes masked";
  EXPECT_EQ(Log().find("ECRET"), std::string::npos);
}

// A called file as a DOS editor leaves it: the verified number goes where
// the next screening reads it, so the same number is not called again.
TEST_F(Callback, CalledFileFromADosEditorRefusesTheNumberNextTime) {
  const struct {
    const char *Name;
    std::string Before, After;
  } cases[] = {
      {"Ctrl-Z at the end", "555-0198\r\n\x1a", "555-0198\r\n555-0199\r\n\x1a"},
      {"no final line end", "999-9999", "999-9999\r\n555-0199\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    vpt::WriteFile(Dir + "/CALLED.TXT", c.Before);
    std::filesystem::remove(Dir + "/VERIPORT.LOG");
    Modem = vpt::HayesModem{};
    Modem.AnswersOk = false;
    ThroughMenu("1");
    ThroughCallBack("secret");
    Modem.AfterConnect.push_back(Key(Pause, "\r"));
    Modem.AfterConnect.push_back(Key("(1-4,Q=Quit) :", "q"));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Called(), c.After);
    vpt::DropHayesLine(Modem);

    // The next call of the same caller: refused by the line just written.
    Modem = vpt::HayesModem{};
    Modem.AnswersOk = false;
    ThroughMenu("1");
    Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
    Modem.BeforeHangUp.push_back(Key("(1-4,Q=Quit) :", "q"));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(SentText("You have already Been Verified using this system!")) << Modem.Text;
    EXPECT_TRUE(Modem.Commands.empty());
    EXPECT_EQ(Called(), c.After);
    vpt::DropHayesLine(Modem);
  }
}

TEST_F(Callback, TypedNumberIsLoggedWithItsReasonAndNoted) {
  ThroughMenu("2");
  TypedNumber("555-0142", "new line");
  ThroughAnnouncement();
  Modem.DialAnswer = "RINGING\r\nRINGING\r\nCONNECT 2400\r\n";
  ThroughPassword("secret");
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back(Key("(1-4,Q=Quit) :", "q"));
  Bbs.Config += "INITSTRING=at&f1\r\ndialstring=atdp\r\n";

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Modem.Commands, (std::vector<std::string>{"AT&F1", "ATDP555-0142"}));
  // The RINGING lines left a carriage return: one character after CONNECT.
  ExpectLog(Log(), {Startup, "555-0199", "Number Change; NMBR=555-0142",
                    "Reason : ", "\n\rnew line", "Initialized Modem; \"AT&F1\"",
                    "Dialed JOHN SMITH; \"555-0142\"", "CONNECT ", Entered, Normal});
  EXPECT_EQ(Users(), UsersFile(JohnAtB("Verified at 555-0142")));
  EXPECT_EQ(Called(), "555-0142\r\n") << "created, with the typed number";
}

TEST_F(Callback, LocalRuleRewritesTheDialledNumberOnly) {
  vpt::WriteFile(Dir + "/PHONE.CTL", "; local exchanges\r\n555-/9,\r\n");
  Bbs.Config += "PHONECTL=PHONE.CTL\r\nLDPREFIX=1-\r\n";
  ThroughMenu("1");
  ThroughCallBack("SECRET");
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back(Key("(1-4,Q=Quit) :", "q"));

  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SentText("- Calling you back at 9,0199")) << Modem.Text;
  EXPECT_EQ(Modem.Commands, (std::vector<std::string>{"ATZ", "ATDT9,0199"}));
  ExpectLog(Log(), {Startup, "555-0199", "# 9,0199", Init, "Dialed JOHN SMITH; \"9,0199\"",
                    "CONNECT 2400", Entered, Normal});
  EXPECT_EQ(Called(), "555-0199\r\n") << "the number as chosen, not as dialled";
}

TEST_F(Callback, LongDistanceCallHangsUpAfterTheUpgrade) {
  vpt::WriteFile(Dir + "/PHONE.CTL", "555-/\r\n");
  Bbs.Config += "PHONECTL=PHONE.CTL\r\nLDPREFIX=1-\r\nLDSUFFIX=;\r\n";
  // A typed number long enough that the note must be cut to 35 characters.
  const std::string typed = "713-555-0142-0000-1111-2222";
  ThroughMenu("2");
  TypedNumber(typed, "travel");
  Modem.BeforeHangUp.push_back(Key("Hang up and allow you to call back.", ""));
  Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
  ThroughCallBack("secret");
  Modem.AfterConnect.push_back(Key("full validated user access.", ""));
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back(Drop("Hanging Up... "));

  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SentText("- Calling you back at 555-0199")) << Modem.Text;
  EXPECT_EQ(Modem.Commands, (std::vector<std::string>{"ATZ", "ATDT1-" + typed + ";"}));
  ExpectLog(Log(), {Startup, "555-0199", "Number Change; NMBR=" + typed, "Reason : ", "\n\rtravel",
                    "# " + typed, Init, "Dialed JOHN SMITH; \"1-" + typed + ";\"", "CONNECT 2400",
                    Entered, Dropped});
  EXPECT_EQ(Users(), UsersFile(JohnAtB("Verified at 713-555-0142-0000-1111-")));
  EXPECT_EQ(Called(), typed + "\r\n");
}

TEST_F(Callback, WrongPasswordEndsWithExitCodeOneAndNoUpgrade) {
  vpt::WriteFile(Dir + "/PHONE.CTL", "555-/\r\n");
  Bbs.Config += "PHONECTL=PHONE.CTL\r\n";
  ThroughMenu("2");
  TypedNumber("713-555-0142", "x");
  Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
  // The stored password and more: the remote path compares whole texts.
  ThroughCallBack("SECRETS");
  Modem.AfterConnect.push_back(Key("Invalid Password!", ""));
  Modem.AfterConnect.push_back(Key(Pause, "\r"));

  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(SentText("Connected Long Distance, The System will now hang up")) << Modem.Text;
  ExpectLog(Log(), {Startup, "555-0199", "Number Change; NMBR=713-555-0142", "Reason : ", "\n\rx",
                    "# 713-555-0142", Init, "Dialed JOHN SMITH; \"713-555-0142\"", "CONNECT 2400",
                    Entered, "Invalid Password upon Callback"});
  EXPECT_EQ(Log().find("SECRET"), std::string::npos);
  EXPECT_EQ(Users(), UsersFile(John()));
  EXPECT_EQ(Called(), "");
}

struct AnswerCase {
  const char *Name;
  std::string Answer;
  std::string Logged;
  // On the fake clock, from the dial command to the answer's log line: 2 s,
  // then the wait for the answer (how long the modem took in real time
  // counts many times over on the fake clock).
  int MinSeconds, MaxSeconds;
};

// The second of the day a log line was written ("> Tue Mar 05 1996 @ 14:03:09  ").
int LoggedAt(const std::string &line) {
  return std::stoi(line.substr(20, 2)) * 3600 + std::stoi(line.substr(23, 2)) * 60 +
         std::stoi(line.substr(26, 2));
}

class ModemAnswer : public Callback, public ::testing::WithParamInterface<AnswerCase> {};

// Anything but CONNECT ends the door as a lost carrier, the answer logged.
TEST_P(ModemAnswer, WithoutConnectTheDoorEnds) {
  const AnswerCase &c = GetParam();
  ThroughMenu("1");
  ThroughAnnouncement();
  Modem.DialAnswer = c.Answer;
  EXPECT_EQ(Run(), 0);
  ExpectLog(Log(),
            {Startup, "555-0199", Init, "Dialed JOHN SMITH; \"555-0199\"", c.Logged, Dropped});
  std::vector<std::string> lines = doordrv::LogLines(Log());
  ASSERT_EQ(lines.size(), 6u);
  int took = LoggedAt(lines[4]) - LoggedAt(lines[3]);
  EXPECT_GE(took, c.MinSeconds) << Log();
  EXPECT_LE(took, c.MaxSeconds) << Log();
  EXPECT_EQ(Users(), UsersFile(John()));
  EXPECT_EQ(Called(), "");
}

std::string Chatter() {
  std::string s;
  while (s.size() < 300)
    s += "ERROR? ";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Modem, ModemAnswer,
    ::testing::Values(AnswerCase{"Busy", "BUSY\r\n", "BUSY", 2, 59},
                      AnswerCase{"NoDialtone", "NO DIALTONE\r\n", "NO DIALTONE", 2, 59},
                      AnswerCase{"NoCarrier", "\r\nNO CARRIER\r\n", "NO CARRIER", 2, 59},
                      AnswerCase{"Voice", std::string("\0VOICE\r\n", 8), "VOICE", 2, 59},
                      // The bounded wait: 60 s of silence, or a full buffer.
                      AnswerCase{"Silence", "", "NO ANSWER", 62, 63},
                      AnswerCase{"HalfAWord", "CONNEC", "NO ANSWER: CONNEC", 62, 63},
                      // The ringing is no answer, as in every other line.
                      AnswerCase{"RingingOnly", "RINGING\r\nRINGING\r\n", "NO ANSWER", 62, 63},
                      AnswerCase{"RingingThenHalfAWord", "RINGING\r\nRINGING\r\nNO CARR",
                                 "NO ANSWER: NO CARR", 62, 63},
                      AnswerCase{"FullBuffer", Chatter(),
                                 ("NO ANSWER: " + Chatter()).substr(0, 255), 2, 59}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(Callback, UndialableNumbersAreRefused) {
  ThroughMenu("2");
  Modem.BeforeHangUp.push_back(Key("Number : ", "555-0142;H\r"));
  Modem.BeforeHangUp.push_back(Key("Choice : ", "2"));
  Modem.BeforeHangUp.push_back(Key("Number : ", "5550142\r"));
  Modem.BeforeHangUp.push_back(Key("Choice : ", "1"));
  Modem.BeforeHangUp.push_back(Key("Choice : ", "2"));
  TypedNumber("1-2", "");
  Modem.BeforeHangUp.push_back(Key(Continue, "n"));
  Modem.BeforeHangUp.push_back(Key("(1-4,Q=Quit) :", "q"));
  Bbs.Users[0].Phone = "555-0199&ATH";

  EXPECT_EQ(Run(), 0);
  std::string text = Modem.Text;
  int refusals = 0;
  for (std::size_t at = 0; (at = text.find("Invalid Number!!", at)) != std::string::npos; ++at)
    ++refusals;
  EXPECT_EQ(refusals, 3) << text;
  EXPECT_EQ(text.find("reason why you changed"), text.rfind("reason why you changed"))
      << "a refused number asks no reason";
  EXPECT_TRUE(SentText("- Calling you back at 1-2")) << text;
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199&ATH",
                    "JOHN SMITH; Invalid Number typed \"555-0142;H\"",
                    "JOHN SMITH; Invalid Number typed \"5550142\"",
                    "JOHN SMITH; Invalid Number on file \"555-0199&ATH\"",
                    "Number Change; NMBR=1-2", "Reason : ", "\n\r", Normal});
  EXPECT_TRUE(Modem.Commands.empty());
  EXPECT_EQ(Users(), UsersFile(Bbs.Users[0]));
}

// A caller whose client sends a whole line at once (a paste, a line-mode
// client behind the modem): the echo of the first key must not make the
// rest count as type-ahead.
TEST_F(Callback, LinesSentInOneWriteAreEnteredWhole) {
  ThroughMenu("2");
  Modem.BeforeHangUp.push_back({"Number : ", "555-0142\r", false, false, true});
  Modem.BeforeHangUp.push_back({"Reason : ", "moved\r", false, false, true});
  ThroughAnnouncement();
  Modem.DialAnswer = Connect;
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back({PasswordPrompt, "sEcReT\r", false, false, true});
  Modem.AfterConnect.push_back(Key(Pause, "\r"));
  Modem.AfterConnect.push_back(Key("(1-4,Q=Quit) :", "q"));

  EXPECT_EQ(Run(), 0) << Modem.Text;
  ExpectLog(Log(), {Startup, "555-0199", "Number Change; NMBR=555-0142", "Reason : ", "\n\rmoved",
                    Init, "Dialed JOHN SMITH; \"555-0142\"", "CONNECT 2400", Entered, Normal});
  EXPECT_EQ(Users(), UsersFile(JohnAtB("Verified at 555-0142")));
}

class NumberOnFile : public Callback, public ::testing::WithParamInterface<std::string> {};

// Letters would reach the modem as commands; nothing would dial bare ATDT.
TEST_P(NumberOnFile, IsRefusedAndLogged) {
  Bbs.Users[0].Phone = GetParam();
  ThroughMenu("1");
  Modem.BeforeHangUp.push_back(Key("Choice : ", "q"));
  Modem.BeforeHangUp.push_back(Key("(1-4,Q=Quit) :", "q"));

  EXPECT_EQ(Run(), 0);
  ExpectLog(Log(), {Startup, GetParam(),
                    "JOHN SMITH; Invalid Number on file \"" + GetParam() + "\"", Normal});
  std::size_t refused = Modem.Text.find("Invalid Number!!");
  ASSERT_NE(refused, std::string::npos) << Modem.Text;
  EXPECT_NE(Modem.Text.find("2..Other Number", refused), std::string::npos)
      << "the choice menu comes again";
  EXPECT_FALSE(SentText("Calling you back at")) << Modem.Text;
  EXPECT_EQ(Sent().find("ATDT"), std::string::npos);
  EXPECT_TRUE(Modem.Commands.empty());
  EXPECT_EQ(Users(), UsersFile(Bbs.Users[0]));
}

INSTANTIATE_TEST_SUITE_P(Phones, NumberOnFile, ::testing::Values("", "1-800-FLOWERS"),
                         [](const auto &info) { return info.param.empty() ? "Empty" : "Letters"; });

TEST_F(Callback, DirectModeRunsTheVerifierWithoutTheMenu) {
  vpt::WriteFile(Dir + "/CBVHELP.ASC", "How the call-back works.\r\n");
  Modem.BeforeHangUp = {Key(Pause, "\r"), Key("Choice : ", "q")};
  EXPECT_EQ(Run({"c"}), 0);
  EXPECT_TRUE(SentText("How the call-back works.")) << Modem.Text;
  EXPECT_FALSE(SentText("(1-4,Q=Quit) :")) << Modem.Text;
  ExpectLog(Log(), {Startup, "555-0199", Normal});
  EXPECT_EQ(Users(), UsersFile(John()));
}

TEST_F(Callback, LevelOutsideTheTableCallsNobody) {
  Bbs.Config = "CBVLEVEL=1\r\n";
  Modem.BeforeHangUp = {Key(Pause, "\r"), Key("(1-4,Q=Quit) :", "1"), Key(Pause, "\r"),
                        Key("(1-4,Q=Quit) :", "q")};
  EXPECT_EQ(Run(), 0);
  // Read before the menu's clear screen wipes it.
  std::size_t said =
      Modem.Text.find("This upgrade is not configured correctly; please tell the SysOp.");
  ASSERT_NE(said, std::string::npos) << Modem.Text;
  std::size_t paused = Modem.Text.find(Pause, said);
  EXPECT_LT(paused, Modem.Text.find("(1-4,Q=Quit) :", said)) << Modem.Text.substr(said);
  EXPECT_FALSE(SentText("Choice : ")) << Modem.Text;
  ExpectLog(Log(),
            {Startup, "555-0199", "JOHN SMITH; Level 1 is not a valid level letter.", Normal});
  EXPECT_EQ(Users(), UsersFile(John()));
}

// ---- Refused by screening: the message, then the main menu again ----

struct RefusalCase {
  const char *Name;
  std::string Config;                                     // added to VERIPORT.CFG
  std::vector<std::pair<std::string, std::string>> Files; // name, content
  std::string Shown, NotShown;
  std::vector<std::string> Log; // between the phone line and the end line
  std::string Typed = "";       // typed under choice 2; "" takes the number on file
};

class Refusal : public Callback, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, ShowsWhyAndCallsNobody) {
  const RefusalCase &c = GetParam();
  Bbs.Config += c.Config;
  for (const auto &[name, content] : c.Files)
    vpt::WriteFile(Dir + "/" + name, content);
  ThroughMenu(c.Typed.empty() ? "1" : "2");
  if (!c.Typed.empty()) {
    TypedNumber(c.Typed, "why not");
  }
  Modem.BeforeHangUp.push_back(Key(Pause, "\r"));
  Modem.BeforeHangUp.push_back(Key("(1-4,Q=Quit) :", "q"));
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(SentText(c.Shown)) << Modem.Text;
  if (!c.NotShown.empty()) {
    EXPECT_FALSE(SentText(c.NotShown)) << Modem.Text;
  }
  EXPECT_FALSE(SentText("Calling you back")) << Modem.Text;
  std::vector<std::string> log = {Startup, "555-0199"};
  log.insert(log.end(), c.Log.begin(), c.Log.end());
  log.push_back(Normal);
  ExpectLog(Log(), log);
  EXPECT_TRUE(Modem.Commands.empty());
  EXPECT_EQ(Users(), UsersFile(John()));
}

INSTANTIATE_TEST_SUITE_P(
    Screening, Refusal,
    ::testing::Values(
        RefusalCase{"BadNumber",
                    "BADFILE=BAD.TXT\r\n",
                    {{"BAD.TXT", "1-900\r\n555-\r\n"}},
                    "Your phone number has been Black listed on this system!",
                    "",
                    {"Opened Bad Number File.", "NMBR=555-0199", "Noway toggled to TRUE"}},
        RefusalCase{"BadNumberDisplayFile",
                    "BADFILE=BAD.TXT\r\n",
                    {{"BAD.TXT", "555-01\r\n"}, {"VPBADNUM.ASC", "Not from here.\r\n"}},
                    "Not from here.",
                    "Black listed",
                    {"Opened Bad Number File.", "NMBR=555-0199", "Noway toggled to TRUE"}},
        // The change of number and its reason are logged before screening.
        RefusalCase{"TypedNumberBlackListed",
                    "BADFILE=BAD.TXT\r\n",
                    {{"BAD.TXT", "1-900\r\n"}},
                    "Your phone number has been Black listed on this system!",
                    "",
                    {"Number Change; NMBR=1-900-555-1212", "Reason : ", "\n\rwhy not",
                     "Opened Bad Number File.", "NMBR=1-900-555-1212", "Noway toggled to TRUE"},
                    "1-900-555-1212"},
        RefusalCase{"BadName",
                    "BADNAMEFILE=NAMES.TXT\r\n",
                    {{"NAMES.TXT", "Jane Doe\r\njohn smith\r\n"}},
                    "Your name has been black listed on this system!",
                    "",
                    {}},
        RefusalCase{"AlreadyCalled",
                    "",
                    {{"CALLED.TXT", "555-0100\r\n555-0199\r\n"}},
                    "You have already Been Verified using this system!",
                    "",
                    {}},
        RefusalCase{"LocalOnly",
                    "PHONECTL=PHONE.CTL\r\nLOCALONLY\r\n",
                    {{"PHONE.CTL", "713-/\r\n"}},
                    "This system does not Allow Long distance Call Backs, Please Email The SysOp.",
                    "You are considered a long distance call",
                    {}}),
    [](const auto &info) { return std::string(info.param.Name); });

// ---- Carrier loss in every state of the call-back ----

enum class After { Old, Upgraded };

struct LossCase {
  const char *Name;
  std::vector<vpt::HayesStep> Before, Connected;
  bool DropWhenDialled;
  std::vector<std::string> Log; // between the phone line and the end line
  After Record;
  bool CutsLevelScreen = false;
};

const std::vector<vpt::HayesStep> ToChoice = {Key(Pause, "\r"), Key("(1-4,Q=Quit) :", "1")};
std::vector<vpt::HayesStep> Then(std::vector<vpt::HayesStep> steps,
                                 const std::vector<vpt::HayesStep> &more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}
const std::vector<vpt::HayesStep> ToCalledPause = Then(ToChoice, {Key("Choice : ", "1")});
const std::vector<vpt::HayesStep> ToHangUp = Then(
    ToCalledPause, {Key(Pause, "\r"), Key(Continue, "\r"), Key(Disconnect, ""), Key(Pause, "\r")});
const std::vector<std::string> NoAnswer = {Init, "Dialed JOHN SMITH; \"555-0199\"", "NO ANSWER"};
const std::vector<std::string> Answered = {Init, "Dialed JOHN SMITH; \"555-0199\"", "CONNECT 2400"};
const std::vector<std::string> Typed = {Init, "Dialed JOHN SMITH; \"555-0199\"", "CONNECT 2400",
                                        Entered};

class CarrierLoss : public Callback, public ::testing::WithParamInterface<LossCase> {};

TEST_P(CarrierLoss, EndsTheDoorWithNothingHalfWritten) {
  const LossCase &c = GetParam();
  vpt::WriteFile(Dir + "/CALLED.TXT", "555-0100\r\n");
  // A level screen long enough to be cut by the line's loss.
  std::string level = "Upgrading now\r\n";
  while (level.size() < 256 * 1024)
    level += "A long level screen line, sent while the line may drop.\r\n";
  vpt::WriteFile(Dir + "/LEVELB.ASC", level);
  Modem.BeforeHangUp = c.Before;
  Modem.DropLineWhenDialled = c.DropWhenDialled;
  Modem.DialAnswer = Connect;
  Modem.AfterConnect = c.Connected;

  EXPECT_EQ(Run(), 0) << "NormalExitCode";
  if (c.CutsLevelScreen) {
    EXPECT_LT(Sent().size(), level.size()) << "the line dropped mid-file";
  }
  std::vector<std::string> log = {Startup, "555-0199"};
  log.insert(log.end(), c.Log.begin(), c.Log.end());
  log.push_back(Dropped);
  ExpectLog(Log(), log);
  if (c.Record == After::Old) {
    EXPECT_EQ(Users(), UsersFile(John()));
    EXPECT_EQ(Called(), "555-0100\r\n");
  } else {
    EXPECT_EQ(Users(), UsersFile(JohnAtB()));
    EXPECT_EQ(Called(), "555-0100\r\n555-0199\r\n");
  }
}

const vpt::HayesStep DropNow = {"Upgrading now", "", true, true};

INSTANTIATE_TEST_SUITE_P(
    States, CarrierLoss,
    ::testing::Values(
        LossCase{"Choosing", Then(ToChoice, {Drop("Choice : ")}), {}, false, {}, After::Old},
        LossCase{"Screening", Then(ToCalledPause, {Drop(Pause)}), {}, false, {}, After::Old},
        LossCase{"Confirming",
                 Then(ToCalledPause, {Key(Pause, "\r"), Drop(Continue)}),
                 {},
                 false,
                 {},
                 After::Old},
        LossCase{"Announcing",
                 Then(ToCalledPause,
                      {Key(Pause, "\r"), Key(Continue, "\r"), Key(Disconnect, ""), Drop(Pause)}),
                 {},
                 false,
                 {},
                 After::Old},
        // The dialler does not watch the carrier: the modem's silence ends it.
        LossCase{"Dialling", ToHangUp, {}, true, NoAnswer, After::Old},
        LossCase{"Connected", ToHangUp, {Drop(Pause)}, false, Answered, After::Old},
        LossCase{"Password",
                 ToHangUp,
                 {Key(Pause, "\r"), Drop(PasswordPrompt)},
                 false,
                 Answered,
                 After::Old},
        // A display file is shown without carrier checks: the upgrade is
        // made whole, and the next key wait ends the door.
        LossCase{"Upgrading",
                 ToHangUp,
                 {Key(Pause, "\r"), Key(PasswordPrompt, "secret\r"), DropNow},
                 false,
                 Typed,
                 After::Upgraded,
                 true},
        LossCase{"Upgraded",
                 ToHangUp,
                 {Key(Pause, "\r"), Key(PasswordPrompt, "secret\r"), Drop(Pause)},
                 false,
                 Typed,
                 After::Upgraded}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace

// The yes/no question, the page pause and the status-bar tick, in a local
// TTY session on the screen model.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/line/serial.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"
#include "tests/support/local_session.h"
#include "tests/support/screen_model.h"
#include "tests/support/telnetpeer.h"

namespace {

void PushKeys(const std::string &keys) {
  vp::keyboard::PushKeys(reinterpret_cast<const std::uint8_t *>(keys.data()), keys.size());
}

class InputTest : public ::testing::Test {
protected:
  void SetUp() override {
    vpt::StartLocalSession();
    vp::Session.FullName = "JOHN SMITH";
  }
};

struct YesNoCase {
  const char *Name;
  std::string Keys;
  bool Answer;
  const char *Shown;
};

const YesNoCase YesNoCases[] = {
    {"enter_is_yes", "\r", true, "Yes"},
    {"y", "y", true, "Yes"},
    {"n", "n", false, "No"},
    {"upper_n", "N", false, "No"},
    {"others_ignored",
     "x1 \x1b"
     "n",
     false, "No"},
    {"others_ignored_then_enter", "qz\r", true, "Yes"},
};

class YesNo : public InputTest, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNo, AnswerAndEcho) {
  const YesNoCase &c = GetParam();
  PushKeys(c.Keys);
  EXPECT_EQ(vp::AskYesNo(), c.Answer);
  EXPECT_EQ(vpt::TrimmedRow(1), c.Shown);
  EXPECT_EQ(vp::console::WhereY(), 2); // PrintLine
  EXPECT_EQ(vp::console::WhereX(), 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, YesNo, ::testing::ValuesIn(YesNoCases),
                         [](const auto &info) { return std::string(info.param.Name); });

struct PauseCase {
  const char *Name;
  const char *Text;
  const char *Shown; // the prompt as the TTY screen shows it
  int Blanks;        // how many cells the erasing covers
};

const PauseCase PauseCases[] = {
    {"built_in", "Press ENTER to continue.", "Press ENTER to continue.", 24},
    {"configured_default", "|03Press Any key to Continue.", "Press Any key to Continue.", 29},
};

class Pause : public InputTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(Pause, ShowsWaitsAndErases) {
  const PauseCase &c = GetParam();
  vp::Output.PauseText = c.Text;
  // Marks in row 2 show how far the erasing blanks reach.
  vp::console::PutCells(1, 2, 7, std::string(40, '#'));
  vp::console::GotoXY(5, 1);
  // Every ordinary character Print shows takes a waiting key (the pause
  // and stop check), so filler keys stand for the time the prompt takes to
  // appear; the pause itself then takes "q" and leaves "!".
  PushKeys(std::string(2 + std::string(c.Shown).size(), 'z') + "q!");
  vp::PausePrompt();
  EXPECT_EQ(vpt::TrimmedRow(2), std::string(c.Blanks, ' ') + std::string(40 - c.Blanks, '#'));
  EXPECT_EQ(vp::console::WhereX(), 1);
  EXPECT_EQ(vp::console::WhereY(), 2);
  // Exactly one key was taken, whichever it was.
  ASSERT_TRUE(vp::keyboard::KeyPressed());
  EXPECT_EQ(vp::keyboard::ReadKey(), '!');
}

INSTANTIATE_TEST_SUITE_P(Texts, Pause, ::testing::ValuesIn(PauseCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(InputTest, StatusBarDrawnAtTheThousandthPoll) {
  for (int i = 1; i < 1000; ++i)
    vp::StatusTick();
  EXPECT_EQ(vpt::TrimmedRow(24), "");
  EXPECT_EQ(vp::Polls.Count, 999);
  vp::StatusTick();
  EXPECT_EQ(vpt::TrimmedRow(24).substr(0, 10), "John Smith");
  EXPECT_EQ(vp::Polls.Count, 0);
}

TEST_F(InputTest, KeyWaitingCountsATickAndSeesLocalKeys) {
  EXPECT_FALSE(vp::KeyWaiting());
  EXPECT_EQ(vp::Polls.Count, 1);
  PushKeys("k");
  EXPECT_TRUE(vp::KeyWaiting());
  EXPECT_EQ(vp::GetKey(), 'k');
  EXPECT_FALSE(vp::KeyWaiting());
}

TEST_F(InputTest, GetKeyDeliversSpecialKeysAsTwo) {
  PushKeys(std::string("\0H", 2));
  EXPECT_EQ(vp::GetKey(), 0);
  EXPECT_EQ(vp::GetKey(), 'H');
}

// Every read that waits for the caller's answer starts a new page and ends
// a stop; the key check inside output does not.
TEST_F(InputTest, InputClearsStopAndStartsAPage) {
  struct Case {
    const char *Read;
    std::uint8_t (*Take)();
    bool Resets;
  } cases[] = {
      {"ReadInputKey", vp::ReadInputKey, true},
      {"GetChoiceKey", vp::GetChoiceKey, true},
      {"PausePrompt",
       [] {
         vp::PausePrompt();
         return std::uint8_t('y');
       },
       true},
      {"GetWholeKey", vp::GetWholeKey, false},
      {"GetKey", vp::GetKey, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Read);
    vp::Output.OutputStopped = true;
    vp::Output.LineCounter = 17;
    PushKeys("y");
    EXPECT_EQ(c.Take(), 'y');
    EXPECT_FALSE(vp::keyboard::KeyPressed());
    EXPECT_EQ(vp::Output.OutputStopped, !c.Resets);
    EXPECT_EQ(vp::Output.LineCounter, c.Resets ? 1 : 17);
  }
}

// A local key without a character code comes as 0 and its scan code; a
// read of one key takes both, so Down (80, "P") or Del (83, "S") cannot
// pause or stop the next output.
TEST_F(InputTest, OneKeyReadsTakeBothHalvesOfAnExtendedKey) {
  for (std::uint8_t (*take)() : {vp::GetWholeKey, vp::GetChoiceKey}) {
    PushKeys(std::string("\0P\0Sx", 5));
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(vp::GetKey(), 'x');
  }
  // Stopped, so that the prompt's own characters check no keys.
  vp::Output.OutputStopped = true;
  PushKeys(std::string("\0P!", 3));
  vp::PausePrompt();
  ASSERT_TRUE(vp::keyboard::KeyPressed());
  EXPECT_EQ(vp::keyboard::ReadKey(), '!');
}

// A remote session on a pseudo-terminal: the test plays the caller's
// modem at the master side.
class RemoteInput : public InputTest {
protected:
  int master_ = -1;

  void SetUp() override {
    InputTest::SetUp();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    setenv("VERIPORT_COM2", ptsname(master_), 1);
    vp::Session.ComPort = 2;
    vp::Session.CurrentBaud = vp::Session.DropFileBaud = 2400;
    vp::Session.LocalSession = false;
    vp::CarrierWatch = true;
    ASSERT_TRUE(vp::ComInit());
  }
  void TearDown() override {
    vp::ComPurgeOutput();
    vp::ComDeinit();
    close(master_);
    unsetenv("VERIPORT_COM2");
  }
  void Send(const std::string &bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the door sent, read until the line stays quiet.
  std::string Drain(int quietMs = 200) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Sends until the pseudo-terminal takes no more, so that output is
  // still waiting to go out. The kernel moves bytes on towards the master
  // in the background, so a line that looked full may take more a moment
  // later: it counts as full once it is still busy after a pause.
  void FillLine() {
    for (int round = 0; round < 100; ++round) {
      for (int i = 0; i < 100000 && !(vp::serial::Pump(), vp::ComOutputBusy()); ++i)
        for (int k = 0; k < 64; ++k)
          vp::ComPutChar('.');
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      vp::serial::Pump();
      if (vp::ComOutputBusy()) break;
    }
    ASSERT_TRUE(vp::ComOutputBusy());
  }
};

TEST_F(RemoteInput, CallerKeysEchoToThePortOnly) {
  // The caller types in step with the echo: a key that came while the echo
  // was still unread would be taken for a key during output.
  std::string echoed;
  std::thread caller([&] {
    for (char c : std::string("hi\r")) {
      Send(std::string(1, c));
      echoed += Drain(100);
    }
  });
  vp::String line;
  vp::InputLine(line);
  caller.join();
  vp::serial::Pump(); // the line end waits for the next wait or a full chunk
  echoed += Drain();
  EXPECT_EQ(line.View(), "hi");
  EXPECT_EQ(echoed, "hi\r\n");
  EXPECT_EQ(vpt::TrimmedRow(1), ""); // the sysop does not see remote typing
  EXPECT_EQ(vp::console::WhereY(), 2);
}

// A 0 from the caller is a key of its own: the key after it stays.
TEST_F(RemoteInput, CallerZeroIsOneKey) {
  Send(std::string("\0S", 2));
  EXPECT_EQ(vp::GetWholeKey(), 0);
  EXPECT_EQ(vp::GetKey(), 'S');
}

TEST_F(RemoteInput, KeysTypedWhileOutputDrainsAreNeverEntered) {
  FillLine();
  std::thread caller([this] {
    Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Drain();
    Send("y");
  });
  std::uint8_t key = vp::ReadInputKey();
  caller.join();
  EXPECT_EQ(key, 'y');
}

TEST_F(RemoteInput, StopKeyWhileOutputDrainsDropsTheOutput) {
  FillLine();
  std::thread caller([this] {
    Send("\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Send("y");
  });
  std::uint8_t key = vp::ReadInputKey();
  caller.join();
  EXPECT_EQ(key, 'y');
  EXPECT_TRUE(vp::Output.OutputStopped);
  EXPECT_FALSE(vp::ComOutputBusy());
}

// A telnet caller whose client is in line mode: it refused our echo and
// go-ahead suppression, echoes what is typed itself and sends each line
// whole, ended by a bare LF.
class TelnetInput : public InputTest, public ::testing::WithParamInterface<bool> {
protected:
  vpt::TcpPair pair_;
  vpt::TelnetCaller client_;

  bool LineMode() const { return GetParam(); }
  void SetUp() override {
    InputTest::SetUp();
    pair_ = vpt::ConnectedPair();
    ASSERT_GE(pair_.Door, 0);
    client_.Fd = pair_.Caller;
    setenv("VERIPORT_COM2", ("telnet-fd:" + std::to_string(pair_.Door)).c_str(), 1);
    vp::Session.ComPort = 2;
    vp::Session.CurrentBaud = vp::Session.DropFileBaud = 38400;
    vp::Session.LocalSession = false;
    vp::CarrierWatch = true;
    ASSERT_TRUE(vp::ComInit());
    using vpt::TelnetCommand;
    if (LineMode())
      vpt::Send(client_, TelnetCommand(vpt::TnDont, 3) + TelnetCommand(vpt::TnDont, 1) +
                             TelnetCommand(vpt::TnDo, 0) + TelnetCommand(vpt::TnWill, 0));
    else
      vpt::Send(client_, TelnetCommand(vpt::TnDo, 1) + TelnetCommand(vpt::TnDo, 3) +
                             TelnetCommand(vpt::TnDo, 0) + TelnetCommand(vpt::TnWill, 0));
    Data(); // the negotiation is over
  }
  void TearDown() override {
    vp::ComDeinit();
    close(pair_.Door);
    close(pair_.Caller);
    unsetenv("VERIPORT_COM2");
  }
  // The data the client received since the last call, within a quiet moment.
  std::string Data() {
    std::size_t from = client_.Raw.size();
    for (int i = 0; i < 5; ++i) {
      vp::serial::Pump();
      vpt::Pump(client_, std::chrono::milliseconds(20));
    }
    return vpt::ParseTelnet(client_.Raw.substr(from)).Data;
  }
};

TEST_P(TelnetInput, TheClientsOwnEchoIsTheOnlyOne) {
  vpt::Send(client_, LineMode() ? "hi\n" : "h");
  if (!LineMode()) {
    // In character mode the keys come one at a time, in step with the echo.
    std::thread caller([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      vpt::Send(client_, "i\r");
    });
    vp::String line;
    vp::InputLine(line);
    caller.join();
    EXPECT_EQ(line.View(), "hi");
    EXPECT_EQ(Data(), "hi\r\n");
    return;
  }
  vp::String line;
  vp::Input.EchoMask = true;
  vp::InputLine(line);
  vp::Input.EchoMask = false;
  EXPECT_EQ(line.View(), "hi");
  EXPECT_EQ(Data(), "\r\n") << "neither the keys nor a mask go back";
}

// A key that answers a menu, a pause or a yes/no question takes its line
// along in line mode; in character mode the next key stays for the next
// prompt, as always.
TEST_P(TelnetInput, AOneKeyAnswerTakesItsLineAlong) {
  vpt::Send(client_, LineMode() ? "2xyz\n" : "2\r");
  EXPECT_EQ(vp::GetChoiceKey(), '2');
  if (!LineMode()) {
    EXPECT_EQ(vp::GetKey(), '\r');
    return;
  }
  vpt::Send(client_, "SECRET\n");
  vp::String line;
  vp::InputLine(line);
  EXPECT_EQ(line.View(), "SECRET") << "the menu's Enter did not end the password";
  vpt::Send(client_, "n\n");
  EXPECT_FALSE(vp::AskYesNo());
  vpt::Send(client_, "\n");
  EXPECT_TRUE(vp::AskYesNo()) << "Enter alone is the default";
  vpt::Send(client_, "\n");
  vp::PausePrompt();
  vpt::Send(client_, "q\n");
  EXPECT_EQ(vp::GetChoiceKey(), 'q') << "nothing was left over by the answers before";
}

INSTANTIATE_TEST_SUITE_P(Client, TelnetInput, ::testing::Values(false, true), [](const auto &info) {
  return info.param ? "LineMode" : "CharacterMode";
});

} // namespace

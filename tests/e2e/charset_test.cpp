// A caller whose terminal speaks UTF-8 (VERIPORT_CALLER_CHARSET=UTF-8) on a
// telnet line: the door runs under a pty (the sysop's screen), the caller
// is the test, and what the caller receives is fed to a second terminal
// emulator; both show the same glyphs for code page 437 art, and what the
// caller types in UTF-8 arrives as code page 437 keys. A code page 437
// caller gets the file's bytes as they are, and its typed bytes are keys as
// they are.
#include <gtest/gtest.h>

#include <chrono>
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

// Boxes, shades, accents, Greek: every byte from 128 to 255, in colour.
std::string Art() {
  std::string art = "\x1B[2J\x1B[H\x1B[1;33m\xC9";
  art += std::string(30, '\xCD') + "\xBB\x1B[0m\r\n";
  art += "\xBA caf\x82 na\x8Bve \x9C 5 \xAB \xE3r\xFD \xB0\xB1\xB2\xDB \xBA\r\n";
  for (int row = 0; row < 4; ++row) {
    art += "\x1B[3" + std::to_string(row + 1) + "m";
    for (int b = 128 + 32 * row; b < 160 + 32 * row; ++b)
      art += static_cast<char>(b);
    art += "\r\n";
  }
  art += "\x1B[0m\xC8" + std::string(30, '\xCD') + "\xBC\r\n";
  return art;
}

class CallerCharset : public ::testing::TestWithParam<bool> {
protected:
  bool Utf8() const { return GetParam(); }
  std::string Dir;
  vpt::TcpPair Pair;
  vpt::TelnetCaller Caller;
  vpt::PtyProgram *Door = nullptr;
  vpt::PtyProgram *CallerScreen = nullptr;
  int CallerSlave = -1;
  std::size_t Fed = 0, Seen = 0;

  void SetUp() override {
    Dir = vpt::TempDir("charset");
    vpt::FixtureBbs b;
    vpt::FixtureUser john;
    john.UserName = john.RealName = "JOHN SMITH";
    b.Users = {john};
    vpt::FixtureLevel levelB, levelC;
    levelB.Letter = 'B';
    levelC.Letter = 'C';
    b.Levels = {levelB, levelC};
    b.Drop.Port = "COM1";
    b.Drop.Line = "38400 BAUD,N,8,1";
    b.Config = "CBVLEVEL=B\r\n10LEVEL=C\r\nCODEPROMPT=|11Enter code: \r\n";
    vpt::WriteBbs(Dir, b);
    vpt::WriteFile(Dir + "/VPWELCOM.ANS", Art());
    Pair = vpt::ConnectedPair();
    ASSERT_GE(Pair.Door, 0);
    Caller.Fd = Pair.Caller;
    // A client that agrees to binary both ways gets a CR as it is.
    vpt::Send(Caller, vpt::TelnetCommand(vpt::TnDo, 0) + vpt::TelnetCommand(vpt::TnWill, 0));
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Cwd = Dir;
    o.Env = {"VERIPORT_COM1=telnet-fd:" + std::to_string(Pair.Door),
             std::string("VERIPORT_CALLER_CHARSET=") + (Utf8() ? "utf-8" : "CP437")};
    Door = vpt::Start(o);
    ASSERT_NE(Door, nullptr);
    std::string slaveName;
    CallerScreen = vpt::OpenTerminal(80, 25, slaveName);
    ASSERT_NE(CallerScreen, nullptr);
    CallerSlave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(CallerSlave, 0);
    termios t{};
    tcgetattr(CallerSlave, &t);
    cfmakeraw(&t);
    tcsetattr(CallerSlave, TCSANOW, &t);
  }
  void TearDown() override {
    if (Door) vpt::Stop(Door);
    if (CallerScreen) vpt::Stop(CallerScreen);
    if (CallerSlave >= 0) close(CallerSlave);
    close(Pair.Door);
    close(Pair.Caller);
    std::filesystem::remove_all(Dir);
  }
  std::string Data() { return vpt::ParseTelnet(Caller.Raw).Data; }
  // Waits for `text` in what the caller got, keeping the sysop's screen
  // and the caller's terminal up to date.
  bool Sees(const std::string &text) {
    std::size_t at = vpt::WaitForData(Caller, text, Seen);
    vpt::Pump(Caller, 100ms);
    vpt::Pump(Door, 100ms);
    std::string data = Data();
    if (Fed < data.size()) {
      std::string fresh = data.substr(Fed);
      EXPECT_EQ(write(CallerSlave, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
      Fed = data.size();
    }
    vpt::Pump(CallerScreen, 100ms);
    if (at == std::string::npos) return false;
    Seen = at;
    return true;
  }
  void ExpectSameScreens(int rows) {
    for (int r = 1; r <= rows; ++r)
      EXPECT_EQ(vpt::Row(CallerScreen, r), vpt::Row(Door, r)) << "row " << r;
  }
};

TEST_P(CallerCharset, TheCallerSeesWhatTheSysopSees) {
  ASSERT_TRUE(Sees("Press Any key to Continue.")) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  std::string art = Art();
  std::string body = art.substr(art.find("\x1B[1;33m"));
  if (!Utf8()) {
    EXPECT_NE(Data().find(body), std::string::npos) << "the file's bytes as they are";
    return;
  }
  EXPECT_EQ(Data().find("\xC9\xCD"), std::string::npos);
  EXPECT_NE(Data().find("\x1B[1;33m╔══"), std::string::npos) << "escape sequences as they are";
  EXPECT_NE(vpt::Row(Door, 2).find("café naïve £"), std::string::npos) << vpt::Row(Door, 2);
  ExpectSameScreens(10);
}

// What a caller types at the code prompt in two writes (the door has read
// half an é by the second), and what the door makes of it.
struct TypedKeys {
  const char *First, *Second;
  const char *Echo;    // what the caller gets back
  const char *Screen;  // on the caller's terminal; null: no UTF-8 one to show it
  const char *Entered; // the code as logged
};

const TypedKeys Typed[] = {
    // Code page 437: every byte is a key as it is, the UTF-8 of é two of
    // them, and a Backspace takes one.
    {"a\xC3\xA9\x08"
     "b\xC3",
     "\xA9\x82x\xB0",
     "a\xC3\xA9\x08 \x08"
     "b\xC3\xA9\x82x\xB0",
     nullptr,
     "a\xC3"
     "b\xC3\xA9\x82x\xB0"},
    // UTF-8: é in one write and cut between two reads is one key; € (not in
    // code page 437), a stray continuation byte and a lead byte without its
    // continuation give none; a Backspace takes a whole é.
    {"a\xC3\xA9\x08"
     "b\xC3",
     "\xA9\xE2\x82\xAC\xA9\xC3"
     "x\xE2\x96\x91",
     "aé\x08 \x08"
     "béx░",
     "Enter code: abéx░", "ab\x82x\xB0"},
};

TEST_P(CallerCharset, TypedKeysArriveInTheCallersCharset) {
  const TypedKeys &t = Typed[Utf8()];
  ASSERT_TRUE(Sees("Press Any key to Continue.")) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  vpt::Send(Caller, "3");
  ASSERT_TRUE(Sees("Enter code: ")) << Data();
  vpt::Send(Caller, t.First);
  vpt::Pump(Caller, 200ms); // the door has read the first write by now
  vpt::Send(Caller, t.Second);
  ASSERT_TRUE(Sees(t.Echo)) << Data();
  if (t.Screen) {
    EXPECT_NE(vpt::ScreenText(CallerScreen).find(t.Screen), std::string::npos)
        << vpt::ScreenText(CallerScreen);
  }
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees("Press Any key to Continue.")) << Data();
  vpt::Send(Caller, "\r");
  ASSERT_TRUE(Sees(doordrv::MenuPrompt)) << Data();
  vpt::Send(Caller, "q");
  EXPECT_EQ(vpt::WaitExit(Door), 0);
  std::string log = vpt::ReadFile(Dir + "/VERIPORT.LOG");
  EXPECT_NE(log.find(std::string("JOHN SMITH; Entered 1-900 Code : ") + t.Entered + "\r\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Caller, CallerCharset, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Utf8" : "Cp437"; });

} // namespace

// A full disk under the called-numbers file, which the door appends to only
// after a verified call-back: the whole door runs in a child on the fake
// clock (its seconds of waiting cost nothing), COM2 a pty whose master the
// test plays as a Hayes modem with the caller behind it, and a file size
// limit that the new line crosses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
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

vpt::HayesStep Key(const std::string &waitFor, const std::string &keys) {
  return {waitFor, keys, false, false};
}

// Numbers called before, none of them the caller's: 399 lines of 10 bytes.
std::string EarlierCalls() {
  std::string file;
  for (int i = 0; i < 399; ++i)
    file += "713-" + std::to_string(1000 + i) + "\r\n";
  return file;
}

// The door through the call-back to the caller's number on file and a
// right password, with writes past `limit` bytes failing; its exit code.
int CallBackUnderLimit(const std::string &dir, vpt::HayesModem &modem, long long limit) {
  const std::string pause = "Press Any key to Continue.";
  modem.AnswersOk = false; // on the fake clock an OK would land in the dial result
  modem.BeforeHangUp = {Key(pause, "\r"),
                        Key("(1-4,Q=Quit) :", "1"),
                        Key("Choice : ", "1"),
                        Key("Continue with Callback (Y/n) ?", "\r"),
                        Key("Hit Return when Ready to disconnect.", ""),
                        Key(pause, "\r")};
  modem.DialAnswer = "\r\nCONNECT 2400\r\n";
  modem.AfterConnect = {Key(pause, "\r"), Key("Enter your logon Password :", "secret\r")};
  return vpt::RunDoorOnModem(dir, modem, {}, limit);
}

// The upgrade is on disk before the line is appended, so it stays; the
// numbers called before stay, and no part of the new line is left to run
// into the next node's.
TEST(CalledFileFault, FullDiskWhileAppendingTheCalledNumber) {
  const struct {
    const char *Name;
    long long Limit;
  } cases[] = {
      {"no byte of the line fits", 3990},
      {"half the line fits", 3995},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::string dir = vpt::TempDir("calledfault");
    vpt::FixtureBbs bbs = vpt::CallbackBbs();
    bbs.Drop.Graphics = 0;
    vpt::WriteBbs(dir, bbs);
    vpt::WriteFile(dir + "/CALLED.TXT", EarlierCalls());
    vpt::HayesModem modem;

    EXPECT_EQ(CallBackUnderLimit(dir, modem, c.Limit), 101);
    EXPECT_EQ(vpt::ReadFile(dir + "/CALLED.TXT"), EarlierCalls());
    EXPECT_TRUE(vpt::ReadFile(dir + "/DATA/USERS.DAT") ==
                vpt::CallbackUsersFile(vpt::CallbackUpgraded(vpt::CallbackJohn(), "")))
        << "the upgrade is not on disk whole";
    doordrv::ExpectLog(vpt::ReadFile(dir + "/VERIPORT.LOG"),
                       {"Veriport v1.02.xT; Startup.", "555-0199", "Initialized Modem; \"ATZ\"",
                        "Dialed JOHN SMITH; \"555-0199\"", "CONNECT 2400",
                        "Callback password entered."});
    vpt::DropHayesLine(modem);
    std::filesystem::remove_all(dir);
  }
}

} // namespace

// The idle time-out, the whole door in a child process on the fake clock
// with a caller on a pty who stops pressing keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/bbs.h"
#include "tests/support/callback_bbs.h"
#include "tests/support/door_child.h"
#include "tests/support/door_driver.h"
#include "tests/support/hayes.h"
#include "tests/support/pty.h"

namespace {

const std::string Pause = "Press Any key to Continue.";

struct IdleCase {
  const char *Name;
  const char *Minutes; // VERIPORT_IDLE_MINUTES
  int Seconds;
};

// Seconds of the day of a log line's stamp.
int StampSeconds(const std::string &line) {
  return std::stoi(line.substr(20, 2)) * 3600 + std::stoi(line.substr(23, 2)) * 60 +
         std::stoi(line.substr(26, 2));
}

class IdleTimeOut : public ::testing::TestWithParam<IdleCase> {
protected:
  void TearDown() override {
    unsetenv("VERIPORT_IDLE_MINUTES");
    std::filesystem::remove_all(Dir);
  }
  std::string Dir = vpt::TempDir("idle");
};

// The caller passes the banner and then presses no key at the menu.
TEST_P(IdleTimeOut, EndsAQuietCallerAsACarrierLoss) {
  const IdleCase &c = GetParam();
  setenv("VERIPORT_IDLE_MINUTES", c.Minutes, 1);
  vpt::FixtureBbs bbs = vpt::CallbackBbs();
  bbs.Drop.Graphics = 0;
  vpt::WriteBbs(Dir, bbs);
  vpt::HayesModem modem;
  modem.BeforeHangUp = {{Pause, "\r"}};
  EXPECT_EQ(vpt::RunDoorOnModem(Dir, modem), 0);
  std::vector<std::string> lines = doordrv::LogLines(vpt::ReadFile(Dir + "/VERIPORT.LOG"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(doordrv::IsLogLine(lines[lines.size() - 2], "Idle time-out.")) << lines.back();
  EXPECT_TRUE(doordrv::IsLogLine(lines.back(), "Veriport v1.02.xT; Carrier dropped."));
  int quiet = StampSeconds(lines[lines.size() - 2]) - StampSeconds(lines.front());
  EXPECT_GE(quiet, c.Seconds);
  EXPECT_LT(quiet, c.Seconds + 30);
  EXPECT_NE(modem.Text.find("(1-4,Q=Quit) :"), std::string::npos) << "at the menu";
}

INSTANTIATE_TEST_SUITE_P(Minutes, IdleTimeOut,
                         ::testing::Values(IdleCase{"One", "1", 60}, IdleCase{"Five", "5", 300}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace

// A test that reads VERIPORT.CFG texts through the door's own reader, in a
// directory of its own (the start-up line goes to its log).
#ifndef VERIPORT_TESTS_SUPPORT_CONFIG_FIXTURE_H
#define VERIPORT_TESTS_SUPPORT_CONFIG_FIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "door/config.h"
#include "door/state.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/support/pty.h"

namespace vpt {

class ConfigFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = TempDir("config");
    vp::Session.LogFileName = (Dir + "/VERIPORT.LOG").c_str();
    vp::TheConfig = vp::DoorConfig{};
    vp::Output.PauseText = "Press ENTER to continue.";
  }

  // Writes `text` as the configuration file and reads it.
  void Load(const std::string &text) {
    WriteFile(Dir + "/VERIPORT.CFG", text);
    vp::LoadConfig(Dir + "/VERIPORT.CFG");
  }

  std::string Dir;
};

} // namespace vpt

#endif

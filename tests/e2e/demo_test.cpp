// The demo BBS writer: what it tells a newcomer to run must run as printed.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

TEST(Demo, ClosingLineNamesACommandThatRuns) {
  std::string dir = vpt::TempDir("demo");
  vpt::RunResult made =
      vpt::Run(vpt::BinPath("mkdemo"), {dir + "/bbs"}, dir, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const std::string lead = "Start the door there with: cd ";
  std::size_t at = made.Output.find(lead);
  ASSERT_NE(at, std::string::npos) << made.Output;
  std::string command = made.Output.substr(at + lead.size());
  command = command.substr(0, command.find('\n'));
  std::size_t and_ = command.find(" && ");
  ASSERT_NE(and_, std::string::npos) << command;
  std::string cd = command.substr(0, and_), door = command.substr(and_ + 4);
  ASSERT_GT(door.size(), 3u);
  ASSERT_EQ(door.substr(door.size() - 3), " N1") << command;
  door.resize(door.size() - 3);
  EXPECT_EQ(fs::path(cd), fs::path(dir) / "bbs");
  EXPECT_TRUE(fs::exists(fs::path(cd) / "VERIPORT.CFG")) << cd;
  // Not on PATH before an install: the line must name the program itself.
  ASSERT_TRUE(fs::path(door).is_absolute()) << door;
  vpt::RunResult version = vpt::Run(door, {"--version"}, cd, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(version.ExitCode, 0) << version.Output;
  EXPECT_NE(version.Output.find("Veriport Verifier v"), std::string::npos) << version.Output;
  fs::remove_all(dir);
}

} // namespace

// `cmake --install` into a fresh prefix: the programs, their man pages, the
// guide and the sample, and nothing else (no test program).
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

const char *const Programs[] = {"veriport", "codeimp", "PHONELST", "NAMESYNC"};

struct Install : testing::Test {
  static void SetUpTestSuite() {
    Prefix = vpt::TempDir("install");
    Result = vpt::Run(VERIPORT_CMAKE_COMMAND, {"--install", VERIPORT_BUILD_DIR, "--prefix", Prefix},
                      Prefix);
  }
  static void TearDownTestSuite() { fs::remove_all(Prefix); }
  static std::string Prefix;
  static vpt::RunResult Result;
};
std::string Install::Prefix;
vpt::RunResult Install::Result;

TEST_F(Install, InstallsExactlyTheProgramsManPagesAndDocuments) {
  ASSERT_EQ(Result.ExitCode, 0) << Result.Output;
  std::set<std::string> expected = {
      "share/doc/veriport/SYSOP.md",     "share/doc/veriport/VERIPORT.CFG.sample",
      "share/doc/veriport/copyright",    "share/doc/veriport/LICENSE",
      "share/doc/veriport/changelog.gz",
  };
  for (const char *p : Programs) {
    expected.insert(std::string("bin/") + p);
    expected.insert(std::string("share/man/man1/") + p + ".1.gz");
  }
  std::set<std::string> found;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(Prefix))
    if (!e.is_directory()) found.insert(fs::relative(e.path(), Prefix).string());
  EXPECT_EQ(found, expected);

  for (const char *name : {"SYSOP.md", "VERIPORT.CFG.sample", "copyright"})
    EXPECT_EQ(vpt::ReadFile(Prefix + "/share/doc/veriport/" + name),
              vpt::ReadFile(std::string(VERIPORT_SOURCE_DIR) + "/doc/" + name))
        << name;
  EXPECT_EQ(vpt::ReadFile(Prefix + "/share/doc/veriport/LICENSE"),
            vpt::ReadFile(std::string(VERIPORT_SOURCE_DIR) + "/LICENSE"));
}

TEST_F(Install, InstalledProgramsRun) {
  ASSERT_EQ(Result.ExitCode, 0) << Result.Output;
  for (const char *p : Programs) {
    std::string path = Prefix + "/bin/" + p;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::others_exec) << p;
    vpt::RunResult r = vpt::Run(path, {"--version"}, Prefix);
    EXPECT_EQ(r.ExitCode, 0) << p << ": " << r.Output;
    EXPECT_FALSE(r.Output.empty()) << p;
  }
}

// What `man` tells a sysop, and that groff finds nothing to warn about.
TEST_F(Install, EveryManPageRendersWithoutWarnings) {
  ASSERT_EQ(Result.ExitCode, 0) << Result.Output;
  for (const char *p : Programs) {
    std::string page = Prefix + "/share/man/man1/" + p + ".1.gz";
    vpt::RunResult warnings = vpt::Run(
        "/bin/sh", {"-c", "MANWIDTH=80 man --warnings -l \"$0\" 2>&1 >/dev/null", page}, Prefix);
    EXPECT_EQ(warnings.ExitCode, 0) << p;
    EXPECT_EQ(warnings.Output, "") << p;
    vpt::RunResult text = vpt::Run(
        "/bin/sh", {"-c", "MANWIDTH=80 MAN_KEEP_FORMATTING= man -l \"$0\" 2>/dev/null", page},
        Prefix);
    EXPECT_EQ(text.ExitCode, 0) << p;
    std::size_t name = text.Output.find("NAME\n");
    ASSERT_NE(name, std::string::npos) << p << "\n" << text.Output;
    std::size_t first = text.Output.find_first_not_of(' ', name + 5);
    EXPECT_EQ(text.Output.compare(first, std::string(p).size(), p), 0) << text.Output;
    EXPECT_NE(text.Output.find("EXIT STATUS"), std::string::npos) << p;
  }
}

} // namespace

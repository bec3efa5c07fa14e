// `cmake --install` into a fresh prefix: the programs, their man pages, the
// guide and the sample, and nothing else (no test program); and the Debian
// package of the same, with the sysop who builds it as its maintainer.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

// Each name is used with this exact spelling for both bin/<name> and man1/<name>.1.gz, so a newly
// installed program must be added here or the exact file listing fails.
const char *const Programs[] = {"veriport", "codeimp", "PHONELST", "NAMESYNC"};

// The install runs once for the suite and every test reads the same Prefix and Result. A test must
// leave no file in Prefix, because the listing test would count it as installed.
struct Install : testing::Test {
  static void SetUpTestSuite() {
    Prefix = vpt::TempDir("install");
    // The outcome is only stored here; each test asserts the exit code first, so a failed install
    // shows its output there.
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
  // Directories are skipped, so only files count, and paths are made relative to match the
  // expected names.
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(Prefix))
    if (!e.is_directory()) found.insert(fs::relative(e.path(), Prefix).string());
  // Comparing whole sets catches a missing file and an extra one alike.
  EXPECT_EQ(found, expected);

  // ReadFile gives an empty string for a missing file, so it is the listing above that proves
  // these copies exist.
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
    // Running the program below does not prove that other users may execute it, hence the look at
    // the mode bit.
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
    // The order of redirections matters: stderr first takes over the captured stdout, then stdout
    // alone is discarded, leaving just the warnings. The page travels as $0, which spares quoting
    // its path.
    vpt::RunResult warnings = vpt::Run(
        "/bin/sh", {"-c", "MANWIDTH=80 man --warnings -l \"$0\" 2>&1 >/dev/null", page}, Prefix);
    EXPECT_EQ(warnings.ExitCode, 0) << p;
    EXPECT_EQ(warnings.Output, "") << p;
    // An empty MAN_KEEP_FORMATTING counts as unset, so man strips bold and underline from piped
    // output and the plain searches below can match.
    vpt::RunResult text = vpt::Run(
        "/bin/sh", {"-c", "MANWIDTH=80 MAN_KEEP_FORMATTING= man -l \"$0\" 2>/dev/null", page},
        Prefix);
    EXPECT_EQ(text.ExitCode, 0) << p;
    std::size_t name = text.Output.find("NAME\n");
    ASSERT_NE(name, std::string::npos) << p << "\n" << text.Output;
    // Skips the 5 characters of "NAME\n" and the indent, so `first` lands on the program name.
    std::size_t first = text.Output.find_first_not_of(' ', name + 5);
    EXPECT_EQ(text.Output.compare(first, std::string(p).size(), p), 0) << text.Output;
    EXPECT_NE(text.Output.find("EXIT STATUS"), std::string::npos) << p;
  }
}

// cpack as a sysop runs it, with and without DEBFULLNAME and DEBEMAIL.
TEST(Package, MaintainerIsWhoeverBuildsIt) {
  const std::string cmake = VERIPORT_CMAKE_COMMAND;
  const std::string cpack = fs::path(cmake).parent_path() / "cpack";
  struct Case {
    std::vector<std::string> Env;
    std::string Maintainer; // as dpkg-deb shows it
    bool Warns;
  };
  // A bare name removes that variable. The second case takes name and address from DEBEMAIL alone;
  // the third falls back to USER, and its expected text stops at the @ because the ending is
  // checked separately.
  const Case cases[] = {
      {{"DEBFULLNAME=Jane Sysop", "DEBEMAIL=jane@bbs.test"}, "Jane Sysop <jane@bbs.test>", false},
      {{"DEBFULLNAME", "DEBEMAIL=Joe Q <joe@bbs.test>"}, "Joe Q <joe@bbs.test>", false},
      {{"DEBFULLNAME", "DEBEMAIL", "USER=bbs"}, "bbs <bbs@", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Env.back());
    std::string out = vpt::TempDir("package");
    vpt::RunResult r = vpt::Run(cpack,
                                {"-G", "DEB", "-B", out, "--config",
                                 std::string(VERIPORT_BUILD_DIR) + "/CPackConfig.cmake"},
                                out, c.Env);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Checked in both directions: the warning must appear in the fallback case and stay away in
    // the others.
    EXPECT_EQ(r.Output.find("DEBFULLNAME") != std::string::npos, c.Warns) << r.Output;
    // The version is part of the file name, so a version change must be repeated here.
    std::string deb = out + "/veriport_1.02.xT_amd64.deb";
    vpt::RunResult field = vpt::Run("/usr/bin/dpkg-deb", {"-f", deb, "Maintainer"}, out);
    ASSERT_EQ(field.ExitCode, 0) << field.Output;
    // Only the start is compared, since dpkg-deb ends the field with a newline and the fallback
    // case gives just a beginning.
    EXPECT_EQ(field.Output.compare(0, c.Maintainer.size(), c.Maintainer), 0) << field.Output;
    if (c.Warns) {
      // The .invalid top-level domain is reserved and never resolves, so a made-up address cannot
      // reach a real mailbox.
      EXPECT_NE(field.Output.find(".invalid>"), std::string::npos) << field.Output;
      EXPECT_EQ(field.Output.find("example."), std::string::npos) << field.Output;
    }
    vpt::RunResult files = vpt::Run("/usr/bin/dpkg-deb", {"-c", deb}, out);
    EXPECT_NE(files.Output.find("./usr/share/doc/veriport/copyright"), std::string::npos);
    EXPECT_NE(files.Output.find("./usr/share/doc/veriport/LICENSE"), std::string::npos);
    fs::remove_all(out);
  }
}

} // namespace

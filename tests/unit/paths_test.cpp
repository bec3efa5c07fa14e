#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

// A BBS copied to Linux in small letters, with C: mapped onto it.
class MapPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    Root = vpt::TempDir("paths");
    fs::create_directories(Root + "/rg/data");
    fs::create_directories(Root + "/both/MIXED");
    fs::create_directories(Root + "/both/mixed");
    vpt::WriteFile(Root + "/rg/data/users.dat", "x");
    setenv("VERIPORT_DRIVE_C", Root.c_str(), 1);
    unsetenv("VERIPORT_DRIVE_D");
  }
  void TearDown() override {
    unsetenv("VERIPORT_DRIVE_C");
    fs::remove_all(Root);
  }
  std::string Root;
};

TEST_F(MapPathTest, FindsExistingComponentsWithoutRegardToCase) {
  struct Case {
    const char *Name;
    std::string Expected; // after Root
  } cases[] = {
      {"C:\\RG\\DATA\\USERS.DAT", "/rg/data/users.dat"},
      {"c:/Rg/dAta/Users.Dat", "/rg/data/users.dat"},
      {"C:\\RG\\DATA\\", "/rg/data/"},
      {"C:\\\\RG//DATA\\USERS.DAT", "/rg/data/users.dat"},
      {"C:\\RG\\DATA\\..\\DATA\\.\\USERS.DAT", "/rg/data/../data/./users.dat"},
      // A created file takes its name as given.
      {"C:\\RG\\DATA\\NewFile.DAT", "/rg/data/NewFile.DAT"},
      // An exact match wins over a case-blind one.
      {"C:\\BOTH\\mixed", "/both/mixed"},
      {"C:\\BOTH\\MIXED", "/both/MIXED"},
      {"C:\\BOTH\\Mixed\\", "/both/MIXED/"},
  };
  for (const Case &c : cases) {
    std::string out;
    int error = 0;
    EXPECT_TRUE(vp::dos::MapPath(c.Name, out, &error)) << c.Name;
    EXPECT_EQ(out, Root + c.Expected) << c.Name;
  }
}

TEST_F(MapPathTest, RootAndRelativeNames) {
  // "\TMP\VP-PATHS-..." in capitals reaches the small-letter temp tree.
  std::string base = fs::path(Root).filename().string();
  std::string upper;
  for (char ch : base)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string out;
  int error = 0;
  ASSERT_TRUE(vp::dos::MapPath("\\TMP\\" + upper + "\\RG\\DATA\\USERS.DAT", out, &error));
  EXPECT_EQ(out, "/tmp/" + base + "/rg/data/users.dat");

  // Without a drive or a leading separator a name starts at the current
  // directory, and stays relative.
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir(Root.c_str()), 0);
  std::string data, log;
  bool mappedData = vp::dos::MapPath("RG\\DATA\\USERS.DAT", data, &error);
  bool mappedLog = vp::dos::MapPath("VERIPORT.LOG", log, &error);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(mappedData);
  EXPECT_EQ(data, "rg/data/users.dat");
  EXPECT_TRUE(mappedLog);
  EXPECT_EQ(log, "VERIPORT.LOG");
}

TEST_F(MapPathTest, MissingDirectoriesAndDrivesArePathNotFound) {
  std::string absent = Root + "/absent";
  setenv("VERIPORT_DRIVE_D", absent.c_str(), 1);
  const char *names[] = {
      "C:\\RG\\NODATA\\USERS.DAT",  // a directory in the middle
      "C:\\RG\\DATA\\USERS.DAT\\X", // a file taken as a directory
      "D:\\USERS.DAT",              // the drive's directory itself
  };
  for (const char *name : names) {
    std::string out;
    int error = 0;
    EXPECT_FALSE(vp::dos::MapPath(name, out, &error)) << name << " -> " << out;
    EXPECT_EQ(error, vp::dos::PathNotFound) << name;
  }
}

TEST_F(MapPathTest, UnmappedDriveNamesTheVariableToSet) {
  unsetenv("VERIPORT_DRIVE_C");
  for (const char *name : {"C:\\RG\\DATA\\USERS.DAT", "c:users.dat"}) {
    std::string out, detail;
    int error = 0;
    EXPECT_FALSE(vp::dos::MapPath(name, out, &error, &detail)) << name;
    EXPECT_EQ(error, vp::dos::PathNotFound) << name;
    EXPECT_NE(detail.find("VERIPORT_DRIVE_C"), std::string::npos) << detail;
  }
}

} // namespace

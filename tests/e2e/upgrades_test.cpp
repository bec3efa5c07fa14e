// The 1-900 codes, the auto-validation password and the help menu, driven
// through the door's menu and direct modes in a terminal.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs.h"
#include "tests/support/door_driver.h"
#include "tests/support/pty.h"
#include "tests/support/users.h"

namespace {

using namespace std::chrono_literals;
using namespace doordrv;

// The text WaitPrompt() looks for: the CODEPROMPT and PWDPROMPT values that SetUp() writes to the
// configuration, without their leading |11. Change both places together, or the waits no longer
// find their prompt.
const std::string CodePrompt = "Enter code: ";
const std::string PasswordPrompt = "Password: ";

// The caller before any upgrade. JohnAtB() and JohnAtC() start from this record and change only
// what a level changes, so a field edited here moves their expected values too.
vpt::FixtureUser John() {
  vpt::FixtureUser u = vpt::JohnUser();
  u.SecondSecurity = 1;
  u.SecurityValue = 1234;
  u.StatusFlags[0] = 0x02; // element 1
  // Element n is bit n % 8 of byte n / 8: 0x0D in byte 1 has bits 0, 2 and 3 set, which are
  // elements 8, 10 and 11. The letter flags count the same way with 'A' as 1, so 'L' is 12: byte
  // 1, bit 4.
  u.StatusFlags[1] = 0x0D; // elements 8, 10, 11
  u.LetterFlags[1] = 0x10; // 'L'
  u.Amount1 = 5;
  u.Amount2 = 1;
  u.ByteValue = 3;
  return u;
}

// Level B merges its flags and keeps the tag; level C replaces the flags
// and brings a tag of the full 8 characters.
vpt::FixtureLevel LevelB() {
  vpt::FixtureLevel l;
  l.Letter = 'B';
  l.NewSecurity = 30;
  l.NewSecondSecurity = 3;
  l.NewLetterFlags[0] = 0x04; // 'B'
  l.MergeLetterFlags = true;
  l.NewStatusFlags[0] = 0x10; // element 4
  l.NewStatusFlags[2] = 0x10; // element 20
  l.MergeStatusFlags = true;
  // More than John has: 5 - 10 leaves -5, so the sum must be stored as a negative number and not
  // stop at zero.
  l.AddAmount1 = -10;
  l.AddAmount2 = 2;
  l.NewByteValue = 9;
  return l;
}
vpt::FixtureLevel LevelC() {
  vpt::FixtureLevel l;
  l.Letter = 'C';
  l.NewSecurity = 50;
  l.NewSecondSecurity = 5;
  l.NewLetterFlags[0] = 0x02; // 'A'
  l.NewStatusFlags[0] = 0x01; // element 0
  l.AddAmount1 = 100;
  // Added to John's 1 this gives 65536, one more than 16 bits hold; a sum kept in 16 bits would
  // come out as 0.
  l.AddAmount2 = 65535;
  l.NewByteValue = 7;
  l.NewTag = "GOLDTAG8";
  return l;
}

// John after level B through the password (SecurityValue from the table).
vpt::FixtureUser JohnAtB() {
  vpt::FixtureUser u = John();
  u.Security = 30;
  u.SecondSecurity = 3;
  // The entry of Bbs.SecurityValues at the new security, 30. The level itself carries no such
  // value.
  u.SecurityValue = 3000;
  u.LetterFlags[0] = 0x04;
  // John's 0x02 merged with the level's 0x10. The 'L' in LetterFlags[1] needs no line here, since
  // a merge leaves it as John() set it.
  u.StatusFlags[0] = 0x12;
  u.StatusFlags[2] = 0x10;
  u.Amount1 = -5;
  u.Amount2 = 3;
  u.ByteValue = 9;
  return u;
}
// John after level C; `passwordPath` also sets SecurityValue.
vpt::FixtureUser JohnAtC(bool passwordPath) {
  vpt::FixtureUser u = John();
  u.Security = 50;
  u.SecondSecurity = 5;
  // An upgrade by code leaves John's own 1234 in place, which is why the code tests pass false.
  if (passwordPath) u.SecurityValue = 5000;
  u.LetterFlags[0] = 0x02;
  u.LetterFlags[1] = 0;
  u.StatusFlags[0] = 0x01;
  u.StatusFlags[1] = 0x0C; // 8 goes, 10 and 11 stay
  u.Amount1 = 105;
  u.Amount2 = 65536;
  u.ByteValue = 7;
  u.Tag = "GOLDTAG8";
  return u;
}

// The whole USERS.DAT as the tests expect it: an all-zero record 0, John as record 1 at byte 1567
// and Mary as record 2 at byte 3134. Comparing the full file also shows that an upgrade left
// Mary's record and the file's size alone.
std::string UsersFile(const vpt::FixtureUser &john) {
  return std::string(1567, '\0') + vpt::Bytes(vpt::UserImage(john)) +
         vpt::Bytes(vpt::UserImage(vpt::MaryUser()));
}

// Runs the door in a terminal over a temporary BBS. SetUp() only fills Bbs in memory; a test adds
// its LEVEL lines to Bbs.Config before Run(), which writes everything to disk and starts the door.
// Code files and .ANS texts are written after Run(), while the door is already up, so it has to
// read them when they are needed. Quit() or WaitExit() comes before the checks on files and log,
// so that the door has finished with them.
class Upgrades : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("upgrades");
    Bbs.Users = {John(), vpt::MaryUser()};
    Bbs.Levels = {LevelB(), LevelC()};
    // Indexed by security, so 51 entries are needed to reach level C's 50.
    Bbs.SecurityValues.assign(51, 0);
    Bbs.SecurityValues[10] = 1000;
    Bbs.SecurityValues[30] = 3000;
    Bbs.SecurityValues[50] = 5000;
    Bbs.Config = "CBVLEVEL=B\r\nCODEPROMPT=|11Enter code: \r\nPWDPROMPT=|11Password: \r\n";
  }
  // P is null here when a test has already stopped its door or never started one.
  void TearDown() override { vpt::Stop(P); }

  // Starts the door and answers the banner's pause.
  void Run(const std::vector<std::string> &args = {}) {
    vpt::WriteBbs(Dir, Bbs);
    // Proves the starting bytes first, so that a later match with UsersFile() says something about
    // the door and not about the fixture.
    ASSERT_EQ(vpt::ReadFile(Dir + "/DATA/USERS.DAT"), UsersFile(John()));
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = args;
    o.Cwd = Dir;
    P = vpt::Start(o);
    ASSERT_NE(P, nullptr);
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    Press(P, " ");
  }
  // From the menu: `key`, then `entry` at `prompt`; back at the service's
  // pause. Returns the screen there.
  std::string Service(const std::string &key, const std::string &prompt, const std::string &entry) {
    // EXPECT and not ASSERT throughout, because a fatal assertion can only stand in a function
    // that returns void.
    EXPECT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
    Press(P, key);
    EXPECT_TRUE(WaitPrompt(P, prompt, true)) << Screen();
    Press(P, entry + "\r");
    EXPECT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    // Taken before the pause is answered, since the key lets the door go on and draw over the
    // result.
    std::string screen = Screen();
    Press(P, " ");
    return screen;
  }
  void Quit() {
    ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
    Press(P, "q");
    EXPECT_EQ(vpt::WaitExit(P), 0);
  }
  // Rows 1 to 25, each trimmed and ended by a newline. A search text that ends in "\n" therefore
  // also checks that nothing follows it on its row.
  std::string Screen() {
    std::string out;
    for (int row = 1; row <= 25; ++row)
      out += Trimmed(vpt::Row(P, row)) + "\n";
    return out;
  }
  std::string Log() { return vpt::ReadFile(Dir + "/VERIPORT.LOG"); }
  std::string Users() { return vpt::ReadFile(Dir + "/DATA/USERS.DAT"); }

  std::string Dir;
  vpt::FixtureBbs Bbs;
  vpt::PtyProgram *P = nullptr;
};

bool Has(const std::string &screen, const std::string &text) {
  return screen.find(text) != std::string::npos;
}

TEST_F(Upgrades, CodeRedeemedOnceThenRefused) {
  Bbs.Config += "10LEVEL=C\r\n";
  Run();
  vpt::WriteFile(Dir + "/10CODES.DAT",
                 vpt::CodeImage("XY12", false) + vpt::CodeImage("ABC123", false));

  // Typed in lower case against a stored ABC123: codes match whatever their case. The log keeps
  // the entry as typed and names the code itself in upper case.
  std::string screen = Service("3", CodePrompt, "abc123");
  EXPECT_TRUE(Has(screen, "Make sure you have your $10.00 Code Handy!")) << screen;
  EXPECT_TRUE(Has(screen, "Your Account has been Upgraded.")) << screen;
  screen = Service("3", CodePrompt, "ABC123");
  EXPECT_TRUE(Has(screen, "Invalid Code!!")) << screen;
  Quit();

  // Only the redeemed record changes, and only in its used mark; XY12 before it stays unused.
  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"),
            vpt::CodeImage("XY12", false) + vpt::CodeImage("ABC123", true));
  EXPECT_EQ(Users(), UsersFile(JohnAtC(false)));
  ExpectLog(Log(),
            {"Veriport v1.02.xT; Startup.", "555-0199", "JOHN SMITH; Entered 1-900 Code : abc123",
             "JOHN SMITH; 1-900 Code \"ABC123\" Accepted; Upgraded to Level C",
             "JOHN SMITH; Entered 1-900 Code : ABC123", "JOHN SMITH; Invalid 1-900 Code \"ABC123\"",
             "Veriport v1.02.xT; Normal exit."});
}

TEST_F(Upgrades, EmptyEntryRedeemsNoEmptyRecord) {
  Bbs.Config += "10LEVEL=C\r\n";
  Run();
  // A zero-filled (damaged) code file: every record an empty, unused code.
  const std::string zeros(3 * 12, '\0');
  vpt::WriteFile(Dir + "/10CODES.DAT", zeros);
  // An empty entry equals the empty text of these records, so a search by text alone would redeem
  // the first one and upgrade John.
  EXPECT_TRUE(Has(Service("3", CodePrompt, ""), "Invalid Code!!"));
  Quit();
  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"), zeros);
  EXPECT_EQ(Users(), UsersFile(John()));
}

// Record numbers past 16 bits: the caller's own record is found, shown and
// upgraded, and no other user's record is touched. USERS.DAT is sparse, the
// records between the users all zeros.
TEST_F(Upgrades, CallerFarIntoAHugeUserFileGetsTheirOwnRecord) {
  const vpt::FixtureUser mary = vpt::MaryUser();
  // 32768 is the first number a signed 16-bit integer cannot hold. 65537 cut to 16 bits is 1,
  // which is Mary's record, so a truncated number would show or upgrade the wrong user.
  for (long at : {32768L, 65537L}) {
    SCOPED_TRACE(at);
    // Assigned and not appended, because the loop body runs twice on the same Bbs.
    Bbs.Config = "CBVLEVEL=B\r\nPWDPROMPT=|11Password: \r\nLEVEL=C,same\r\n";
    vpt::WriteBbs(Dir, Bbs);
    std::string users = Dir + "/DATA/USERS.DAT";
    auto place = [&](long n, const vpt::FixtureUser &u) {
      std::string image = vpt::Bytes(vpt::UserImage(u));
      // Opened for both reading and writing, which keeps the existing contents; opened for writing
      // alone, the file would be truncated and the record placed before would be lost.
      std::fstream f(users, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(n * 1567);
      f.write(image.data(), static_cast<std::streamsize>(image.size()));
    };
    // Down to nothing first, so the fixture's records are gone and growing the file fills it with
    // zeros. For 65537 that makes 65538 records, record 0 included.
    std::filesystem::resize_file(users, 0);
    std::filesystem::resize_file(users, static_cast<std::uintmax_t>(at + 1) * 1567);
    place(1, mary);
    place(at, John());
    std::filesystem::remove(Dir + "/VERIPORT.LOG");

    // Started by hand, since Run() would write the ordinary small USERS.DAT over this one.
    vpt::RunOptions o;
    o.Program = vpt::BinPath("veriport");
    o.Args = {"p"};
    o.Cwd = Dir;
    P = vpt::Start(o);
    ASSERT_NE(P, nullptr);
    ASSERT_TRUE(WaitPrompt(P, PasswordPrompt, true)) << Screen();
    Press(P, "same\r");
    ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    Press(P, " ");
    EXPECT_EQ(vpt::WaitExit(P), 0) << Screen();
    vpt::Stop(P);
    P = nullptr;

    std::string after = vpt::ReadFile(users);
    ASSERT_EQ(after.size(), static_cast<std::size_t>(at + 1) * 1567);
    EXPECT_TRUE(after.substr(1567, 1567) == vpt::Bytes(vpt::UserImage(mary)))
        << "record 1 was changed";
    EXPECT_TRUE(after.substr(static_cast<std::size_t>(at) * 1567) ==
                vpt::Bytes(vpt::UserImage(JohnAtC(true))))
        << "the caller's record was not upgraded";
    // Searching from record 2 on, the first byte that is not zero must be the start of the
    // caller's record. A write to any record in between would be found earlier.
    EXPECT_EQ(after.find_first_not_of('\0', 2 * 1567), static_cast<std::size_t>(at) * 1567);
    ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199",
                      "JOHN SMITH; Pwd Upgraded to Level C.", "Veriport v1.02.xT; Normal exit."});
  }
}

TEST_F(Upgrades, LaterCopyRedeemedAndLongOrMissingCodesRefused) {
  Bbs.Config += "10LEVEL=C\r\n25LEVEL=B\r\n";
  Run();
  // The first TWICE is already used, so the search must go on to the third record. ABCDEFGHIJ has
  // ten characters; the entry of eleven below would match it if it were cut to ten.
  const std::string before = vpt::CodeImage("TWICE", true) + vpt::CodeImage("OTHER", false) +
                             vpt::CodeImage("TWICE", false) + vpt::CodeImage("ABCDEFGHIJ", false);
  vpt::WriteFile(Dir + "/10CODES.DAT", before);
  vpt::WriteFile(Dir + "/LEVELC.ANS", "Welcome to level C\r\n");

  std::string screen = Service("3", CodePrompt, "twice");
  EXPECT_TRUE(Has(screen, "Welcome to level C")) << screen;
  EXPECT_FALSE(Has(screen, "Your Account has been Upgraded.")) << screen;
  EXPECT_TRUE(Has(Service("3", CodePrompt, "abcdefghijk"), "Invalid Code!!"));
  // Both copies are used by now, so the same code is refused.
  EXPECT_TRUE(Has(Service("3", CodePrompt, "TWICE"), "Invalid Code!!"));
  // 25CODES.DAT does not exist: an empty file, and the door goes on.
  screen = Service("4", CodePrompt, "TWICE");
  EXPECT_TRUE(Has(screen, "Make sure you have your $25.00 Code Handy!")) << screen;
  EXPECT_TRUE(Has(screen, "Invalid Code!!")) << screen;
  Quit();

  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"),
            vpt::CodeImage("TWICE", true) + vpt::CodeImage("OTHER", false) +
                vpt::CodeImage("TWICE", true) + vpt::CodeImage("ABCDEFGHIJ", false));
  // Looking for a code in a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(Dir + "/25CODES.DAT"));
  EXPECT_EQ(Users(), UsersFile(JohnAtC(false)));
  ExpectLog(Log(),
            {"Veriport v1.02.xT; Startup.", "555-0199", "JOHN SMITH; Entered 1-900 Code : twice",
             "JOHN SMITH; 1-900 Code \"TWICE\" Accepted; Upgraded to Level C",
             "JOHN SMITH; Entered 1-900 Code : abcdefghijk",
             "JOHN SMITH; Invalid 1-900 Code \"ABCDEFGHIJK\"",
             "JOHN SMITH; Entered 1-900 Code : TWICE", "JOHN SMITH; Invalid 1-900 Code \"TWICE\"",
             "JOHN SMITH; Entered 1-900 Code : TWICE", "JOHN SMITH; Invalid 1-900 Code \"TWICE\"",
             "Veriport v1.02.xT; Normal exit."});
}

TEST_F(Upgrades, PasswordEmptyRefusedEarlierLevelLineWins) {
  // An empty password on the first line must not let an empty entry in.
  Bbs.Config += "LEVEL=D\r\nLEVEL=B,Same\r\nLEVEL=C,same\r\n";
  Run();

  std::string screen = Service("2", PasswordPrompt, "");
  EXPECT_TRUE(Has(screen, "Make Sure you have the Auto-Validation Password Handy!")) << screen;
  EXPECT_TRUE(Has(screen, "Invalid Password!!")) << screen;
  EXPECT_TRUE(Has(Service("2", PasswordPrompt, "wrong"), "Invalid Password!!"));
  screen = Service("2", PasswordPrompt, "sAmE");
  // One star for each of the four characters and then the end of the row.
  EXPECT_TRUE(Has(screen, PasswordPrompt + "****\n")) << screen; // masked
  EXPECT_FALSE(Has(screen, "sAmE")) << screen;
  EXPECT_TRUE(Has(screen, "Your Account has been Upgraded.")) << screen;
  Quit();

  EXPECT_EQ(Users(), UsersFile(JohnAtB()));
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199",
                    "JOHN SMITH; Pwd Upgrade Error; Invalid Password",
                    "JOHN SMITH; Pwd Upgrade Error; Invalid Password",
                    "JOHN SMITH; Pwd Upgraded to Level B.", "Veriport v1.02.xT; Normal exit."});
  // Raised to upper case so that a password logged in any case is found. The refused entry must
  // not show up either.
  std::string upper = Log();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  EXPECT_FALSE(Has(upper, "SAME")) << Log();
  EXPECT_FALSE(Has(upper, "WRONG")) << Log();
}

TEST_F(Upgrades, NoLevelLinesRefuseEveryPassword) {
  Run();
  EXPECT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  // The menu does not offer the service, yet its key still works: it asks for the password and
  // refuses it.
  EXPECT_FALSE(Has(Screen(), "(2)")) << Screen();
  EXPECT_TRUE(Has(Service("2", PasswordPrompt, "same"), "Invalid Password!!"));
  Quit();
  EXPECT_EQ(Users(), UsersFile(John()));
}

TEST_F(Upgrades, LevelLetterOutsideTheTableUpgradesNothing) {
  // One character from each side of the letters: '1' comes before 'A', and '[' directly follows
  // 'Z', so it would index one entry past the end of a table of 26.
  Bbs.Config += "10LEVEL=1\r\nLEVEL=[,key\r\n";
  Run();
  vpt::WriteFile(Dir + "/10CODES.DAT", vpt::CodeImage("ABC123", false));

  // The code service refuses before asking, so no code is spent.
  const std::string refusal = "This upgrade is not configured correctly; please tell the SysOp.";
  EXPECT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  Press(P, "3");
  // A page pause may come first; the service's own pause follows the text.
  std::string screen;
  for (int pauses = 0; pauses < 3; ++pauses) {
    EXPECT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
    screen = Screen();
    if (Has(screen, refusal)) break;
    Press(P, " ");
  }
  EXPECT_TRUE(Has(screen, refusal)) << screen;
  EXPECT_FALSE(Has(screen, CodePrompt)) << screen;
  // The password itself is right, so the refusal comes from the level letter alone.
  screen = Service("2", PasswordPrompt, "KEY");
  EXPECT_TRUE(Has(screen, refusal)) << screen;
  Quit();

  EXPECT_EQ(vpt::ReadFile(Dir + "/10CODES.DAT"), vpt::CodeImage("ABC123", false));
  EXPECT_EQ(Users(), UsersFile(John()));
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199",
                    "JOHN SMITH; Level 1 is not a valid level letter.",
                    "JOHN SMITH; Level [ is not a valid level letter.",
                    "Veriport v1.02.xT; Normal exit."});
}

TEST_F(Upgrades, DirectPasswordModeUpgradesAndEnds) {
  Bbs.Config += "LEVEL=C,same\r\n";
  Run({"p"});
  ASSERT_TRUE(WaitPrompt(P, PasswordPrompt, true)) << Screen();
  Press(P, "same\r");
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  // No Quit() here: after this pause the door ends by itself and never shows the menu.
  Press(P, " ");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  EXPECT_EQ(Users(), UsersFile(JohnAtC(true)));
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199",
                    "JOHN SMITH; Pwd Upgraded to Level C.", "Veriport v1.02.xT; Normal exit."});
}

TEST_F(Upgrades, DirectCodeModeOffersOnlyConfiguredAmounts) {
  const std::string prompt = "(1-2,Q=Quit) :";
  Bbs.Config += "25LEVEL=C\r\n";
  Run({"T"});
  // Key 1 has no level: the door ends without asking for a code.
  ASSERT_TRUE(WaitPrompt(P, prompt, true)) << Screen();
  // Key 1 is the $10.00 code and key 2 the $25.00 one; only 25LEVEL is configured.
  Press(P, "1");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  ExpectLog(Log(), {"Veriport v1.02.xT; Startup.", "555-0199", "Veriport v1.02.xT; Normal exit."});
  vpt::Stop(P);
  P = nullptr;

  // The second run's log is compared from its first line, so the first run's lines have to go.
  std::filesystem::remove(Dir + "/VERIPORT.LOG");
  Run({"T"});
  vpt::WriteFile(Dir + "/25CODES.DAT", vpt::CodeImage("Z25", false));
  ASSERT_TRUE(WaitPrompt(P, prompt, true)) << Screen();
  Press(P, "2");
  ASSERT_TRUE(WaitPrompt(P, CodePrompt, true)) << Screen();
  Press(P, "z25\r");
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  Press(P, " ");
  EXPECT_EQ(vpt::WaitExit(P), 0);
  EXPECT_EQ(vpt::ReadFile(Dir + "/25CODES.DAT"), vpt::CodeImage("Z25", true));
  EXPECT_EQ(Users(), UsersFile(JohnAtC(false)));
  ExpectLog(Log(),
            {"Veriport v1.02.xT; Startup.", "555-0199", "JOHN SMITH; Entered 1-900 Code : z25",
             "JOHN SMITH; 1-900 Code \"Z25\" Accepted; Upgraded to Level C",
             "Veriport v1.02.xT; Normal exit."});
}

TEST_F(Upgrades, HelpMenuLoopsUntilQ) {
  const std::string prompt = "Help Menu (1-3,Q=Quit) :";
  Run();
  vpt::WriteFile(Dir + "/PWDHELP.ANS", "About the password\r\n");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  Press(P, "h");
  ASSERT_TRUE(WaitPrompt(P, prompt)) << Screen();
  // The cursor's place at the prompt is kept to measure how far the unknown key moves the menu:
  // one row, with the column unchanged.
  int col = 0, row = 0;
  vpt::CursorPos(P, col, row);
  Press(P, "5"); // only the menu again, one row lower
  ASSERT_TRUE(WaitPrompt(P, prompt)) << Screen();
  int col2 = 0, row2 = 0;
  vpt::CursorPos(P, col2, row2);
  EXPECT_EQ(col2, col);
  EXPECT_EQ(row2, row + 1);
  Press(P, "2");
  ASSERT_TRUE(WaitPrompt(P, PausePrompt)) << Screen();
  EXPECT_TRUE(Has(Screen(), "About the password")) << Screen();
  Press(P, " ");
  ASSERT_TRUE(WaitPrompt(P, prompt)) << Screen();
  Press(P, "q");
  ASSERT_TRUE(WaitPrompt(P, MenuPrompt, true)) << Screen();
  // Opens the same help menu as "h". The capital Q then leaves it just as the small one did, and
  // Quit() waits for the main menu behind it.
  Press(P, "?");
  ASSERT_TRUE(WaitPrompt(P, prompt)) << Screen();
  Press(P, "Q");
  Quit();
}

} // namespace

// DORINFO1.DEF: what each line gives, and the files that end the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/screen/console.h"
#include "runtime/dropfile.h"
#include "runtime/session.h"
#include "tests/support/pty.h"

namespace {

using namespace vp;

// Values that read without error, so that a test changes just the field it is about. The names are
// in small letters because the reader turns them into capitals.
struct Drop {
  std::string Port = "COM1";
  std::string Rate = "2400 BAUD,N,8,1";
  std::string Network = "0";
  std::string First = "john", Last = "o'brien", City = "new york, ny";
  std::string Graphics = "1", Security = "10", Minutes = "60";
};

// Puts the lines in the order the reader takes them, the last one with its end too. A field may
// hold line ends itself and so add lines to the file.
std::string Lines(const Drop &d, const char *end = "\r\n") {
  std::string s;
  for (const std::string &line :
       {std::string("THE BBS"), std::string("SYS"), std::string("OP"), d.Port, d.Rate, d.Network,
        d.First, d.Last, d.City, d.Graphics, d.Security, d.Minutes})
    s += line + end;
  return s;
}

class DropFileTest : public ::testing::Test {
protected:
  std::string Dir;
  void SetUp() override {
    char tmpl[] = "/tmp/vp_dropfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Session = SessionInfo{};
    Session.DropFilePath = Dir + "/DORINFO1.DEF";
  }
  void TearDown() override {
    std::remove((Dir + "/DORINFO1.DEF").c_str());
    rmdir(Dir.c_str());
  }
  void Write(const std::string &bytes) { vpt::WriteFile(Dir + "/DORINFO1.DEF", bytes); }
  // Starts from a fresh Session for each file, so that a value left by the case before cannot pass
  // for one read now. The path has to be set again, because the reset replaces it too.
  void Read(const std::string &bytes) {
    Write(bytes);
    Session = SessionInfo{};
    Session.DropFilePath = Dir + "/DORINFO1.DEF";
    ReadDropFile();
  }
};

TEST_F(DropFileTest, ATypicalFile) {
  Read(Lines(Drop{}));
  EXPECT_EQ(Session.ComPort, 1);
  EXPECT_EQ(Session.CurrentBaud, 2400);
  EXPECT_EQ(Session.DropFileBaud, 2400);
  EXPECT_EQ(Session.Parity, 'N');
  EXPECT_EQ(Session.DataBits, 8);
  EXPECT_EQ(Session.StopBits, 1);
  EXPECT_EQ(Session.FirstName.View(), "JOHN");
  EXPECT_EQ(Session.LastName.View(), "O'BRIEN");
  EXPECT_EQ(Session.FullName.View(), "JOHN O'BRIEN");
  EXPECT_EQ(Session.CityName.View(), "NEW YORK, NY");
  EXPECT_EQ(Session.UserFlags, FlagAnsi | FlagPagePause);
  EXPECT_EQ(Session.SecurityLevel, 10);
  EXPECT_EQ(Session.TimeLimit, 60);
  EXPECT_EQ(Session.PageLength, 24);
}

TEST_F(DropFileTest, PortIsTheLastCharacter) {
  // COM10 gives 1 because its last character is 0, and 0 gives 1 as it does for COM0. A last
  // character that is no digit, such as the M of COM or the blank after COM2, gives 1 as well.
  const std::pair<const char *, int> cases[] = {
      {"COM0", 1},  {"COM1", 1}, {"COM2", 2}, {"COM9", 9},  {"COM10", 1},
      {"COM12", 2}, {"COM", 1},  {"", 1},     {"COM2 ", 1}, {"4", 4},
  };
  for (auto [line, port] : cases) {
    SCOPED_TRACE(line);
    Drop d;
    d.Port = line;
    Read(Lines(d));
    EXPECT_EQ(Session.ComPort, port);
  }
}

TEST_F(DropFileTest, LineSettings) {
  struct Case {
    const char *Line;
    std::uint16_t Baud;
    char Parity;
    int Data, Stop;
  };
  // The rate is the number before the first blank, and the other settings stand at places counted
  // from that blank: parity 6 characters on, data bits 8, stop bits 10. In 2400 BAUD,E,7,1 the
  // blank is at index 4 and E, 7 and 1 are at 10, 12 and 14. The rate 115200 becomes 115200 -
  // 65536 = 49664. Parity is taken as written, small o included.
  const Case cases[] = {
      {"0 BAUD,N,8,1", 0, 'N', 8, 1},          {"38400 BAUD,N,8,1", 38400, 'N', 8, 1},
      {"115200 BAUD,N,8,1", 49664, 'N', 8, 1}, // the low 16 bits
      {"2400 BAUD,E,7,1", 2400, 'E', 7, 1},    {"9600 baud,o,8,2", 9600, 'o', 8, 2},
      {"14400 XXXX/N/8/1", 14400, 'N', 8, 1},                          // only the positions count
      {"1200 BAUD,N,X,Y", 1200, 'N', 0, 0},                            // not digits: 0
      {"FAST BAUD,N,8,1", 0, 'N', 8, 1},                               // rate no number: 0
      {" BAUD,E,7,2", 0, 'E', 7, 2},           {"2400", 0, 'N', 8, 1}, // no blank: rate 0
      {"2400 BAUD", 2400, 'N', 8, 1},                                  // too short: defaults kept
      {"2400 BAUD,E", 2400, 'E', 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Line);
    Drop d;
    d.Rate = c.Line;
    Read(Lines(d));
    EXPECT_EQ(Session.CurrentBaud, c.Baud);
    EXPECT_EQ(Session.DropFileBaud, c.Baud);
    EXPECT_EQ(Session.Parity, c.Parity);
    EXPECT_EQ(Session.DataBits, c.Data);
    EXPECT_EQ(Session.StopBits, c.Stop);
  }
}

TEST_F(DropFileTest, NumberLines) {
  struct Case {
    const char *Graphics, *Security, *Minutes;
    bool Ansi;
    std::uint16_t Level, Limit;
  };
  // 65537 - 65536 is 1, so ANSI is on; -1 wraps to 65535, and 70000 - 65536 is 4464. Blanks and
  // tabs before a number are skipped, and words after it count for nothing once a blank has ended
  // it.
  const Case cases[] = {
      {"1", "10", "60", true, 10, 60},
      {"2", "10", "60", false, 10, 60},
      {"3", "10", "60", true, 10, 60},
      {"0", "255", "999", false, 255, 999},
      {"  3  trailing words", "\t 20", "+5", true, 20, 5},
      {"65537", "-1", "70000", true, 65535, 4464}, // low 16 bits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Graphics);
    Drop d;
    d.Graphics = c.Graphics;
    d.Security = c.Security;
    d.Minutes = c.Minutes;
    Read(Lines(d));
    EXPECT_EQ(Session.UserFlags, FlagPagePause | (c.Ansi ? FlagAnsi : 0));
    EXPECT_EQ(Session.SecurityLevel, c.Level);
    EXPECT_EQ(Session.TimeLimit, c.Limit);
  }
}

TEST_F(DropFileTest, LongNames) {
  Drop d;
  d.First = std::string(20, 'a');
  d.Last = std::string(20, 'b');
  d.City = "a city name longer than twenty-five";
  Read(Lines(d));
  EXPECT_EQ(Session.FirstName.View(), std::string(20, 'A'));
  EXPECT_EQ(Session.LastName.View(), std::string(20, 'B'));
  // The full name holds 35 characters here: 20 of the first name, the blank and the first 14 of
  // the last name. The city is cut at 25.
  EXPECT_EQ(Session.FullName.View(), std::string(20, 'A') + " " + std::string(14, 'B'));
  EXPECT_EQ(Session.CityName.View(), "A CITY NAME LONGER THAN T");
  // Only a to z change.
  d.First = "\x84ric-z";
  Read(Lines(d));
  EXPECT_EQ(Session.FirstName.View(), "\x84RIC-Z");
}

TEST_F(DropFileTest, LineEndsOfEveryKindReadTheSame) {
  Drop d;
  // LF CR has to count as one end. As two it would leave an empty line after each line, the fifth
  // line would be OP, and the rate would be 0 instead of 2400.
  for (const char *end : {"\n", "\r", "\n\r"}) {
    SCOPED_TRACE(end[0] == '\n' ? (end[1] ? "LF CR" : "LF") : "CR");
    Read(Lines(d, end));
    EXPECT_EQ(Session.ComPort, 1);
    EXPECT_EQ(Session.CurrentBaud, 2400);
    EXPECT_EQ(Session.FullName.View(), "JOHN O'BRIEN");
    EXPECT_EQ(Session.CityName.View(), "NEW YORK, NY");
    EXPECT_EQ(Session.UserFlags, FlagAnsi | FlagPagePause);
    EXPECT_EQ(Session.SecurityLevel, 10);
    EXPECT_EQ(Session.TimeLimit, 60);
  }
}

TEST_F(DropFileTest, AShortFileGivesZerosAndEmptyTexts) {
  Read("THE BBS\r\nSYS\r\nOP\r\nCOM2\r\n300 BAUD,N,8,1\r\n0\r\njohn\r\n");
  EXPECT_EQ(Session.ComPort, 2);
  EXPECT_EQ(Session.CurrentBaud, 300);
  EXPECT_EQ(Session.FirstName.View(), "JOHN");
  EXPECT_EQ(Session.LastName.View(), "");
  EXPECT_EQ(Session.FullName.View(), "JOHN ");
  EXPECT_EQ(Session.CityName.View(), "");
  EXPECT_EQ(Session.UserFlags, FlagPagePause);
  // At the end of the file a number is 0, whereas text that is no number ends the program.
  EXPECT_EQ(Session.SecurityLevel, 0);
  EXPECT_EQ(Session.TimeLimit, 0);

  Read("");
  EXPECT_EQ(Session.ComPort, 1);
  EXPECT_EQ(Session.CurrentBaud, 0);
  EXPECT_EQ(Session.FullName.View(), " ");
  EXPECT_EQ(Session.TimeLimit, 0);
}

TEST_F(DropFileTest, NumberLinesSkipBlankLines) {
  // A number may stand lines further down: the lines after it move up.
  Drop d;
  // Two empty lines come before the 3. The reader passes over them, and security is then read from
  // the line after the 3.
  d.Graphics = "\r\n\r\n 3";
  Read(Lines(d));
  EXPECT_TRUE(Session.UserFlags & FlagAnsi);
  EXPECT_EQ(Session.SecurityLevel, 10);
}

using DropFileDeathTest = DropFileTest;

// EXPECT_EXIT runs its block in a child process, so changes made there do not reach this one. The
// empty pattern accepts whatever the child writes to stderr; the exit code is what counts.
TEST_F(DropFileDeathTest, FilesThatEndTheProgram) {
  Drop d;
  d.Network = ""; // the first name is taken for the number
  Write(Lines(d));
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(106), "");
  d = Drop{};
  // A digit 1 with a capital letter O right after it: with no blank between, the letter belongs to
  // the number and spoils it.
  d.Security = "1O";
  Write(Lines(d));
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(106), "");
  d.Security = "-";
  Write(Lines(d));
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(106), "");

  // A missing file in a directory that exists gives 2, a missing directory gives 3.
  Session.DropFilePath = Dir + "/MISSING.DEF";
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(2), "");
  Session.DropFilePath = Dir + "/NODIR/DORINFO1.DEF";
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(3), "");
}

} // namespace

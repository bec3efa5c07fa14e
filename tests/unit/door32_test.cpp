// DOOR32.SYS: what each line gives, the line it hands over, and which
// drop file a node's directory leads to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/screen/console.h"
#include "runtime/dropfile.h"
#include "runtime/session.h"

namespace {

using namespace vp;

// The values are kept as text so that a test can also write an empty or malformed line.
struct Door32 {
  std::string Type = "2", Handle = "5", Rate = "38400";
  std::string Real = "John Smith", Alias = "Darkstar";
  std::string Security = "20", Minutes = "45", Emulation = "1", Node = "3";
};

std::string Lines(const Door32 &d, const char *end = "\r\n") {
  std::string s;
  // The reader goes by position, so the order of these eleven lines is the format itself. The
  // fourth and fifth are the same in every test.
  for (const std::string &line :
       {d.Type, d.Handle, d.Rate, std::string("The BBS"), std::string("17"), d.Real, d.Alias,
        d.Security, d.Minutes, d.Emulation, d.Node})
    s += line + end;
  return s;
}

class Door32Test : public ::testing::Test {
protected:
  std::string Dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be an array that can be changed.
    char tmpl[] = "/tmp/vp_door32_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  void Write(const std::string &name, const std::string &bytes) {
    std::ofstream(Dir + "/" + name, std::ios::binary) << bytes;
  }
  void Read(const std::string &bytes, const std::string &name = "DOOR32.SYS") {
    Write(name, bytes);
    // Session is global, so it is emptied before each read to keep values of an earlier caller
    // out. The path has to be set after that, or it would be emptied too.
    Session = SessionInfo{};
    Session.DropFilePath = Dir + "/" + name;
    ReadDropFile();
  }
};

TEST_F(Door32Test, ATelnetCaller) {
  Read(Lines(Door32{}));
  EXPECT_EQ(Session.HandedLine.View(), "telnet-fd:5");
  EXPECT_EQ(Session.HandedName.View(), "DOOR32.SYS's telnet handle 5");
  // The file names no COM port, so the 1 does not come from one of its lines; nor does the page
  // length of 24 below.
  EXPECT_EQ(Session.ComPort, 1);
  EXPECT_EQ(Session.CurrentBaud, 38400);
  EXPECT_EQ(Session.DropFileBaud, 38400);
  // Names are stored in capitals, and the real name is split at its blank into first and last.
  EXPECT_EQ(Session.AliasName.View(), "DARKSTAR");
  EXPECT_EQ(Session.FirstName.View(), "JOHN");
  EXPECT_EQ(Session.LastName.View(), "SMITH");
  EXPECT_EQ(Session.FullName.View(), "JOHN SMITH");
  EXPECT_EQ(Session.CityName.View(), "");
  EXPECT_EQ(Session.SecurityLevel, 20);
  EXPECT_EQ(Session.TimeLimit, 45);
  EXPECT_EQ(Session.UserFlags, FlagAnsi | FlagPagePause);
  EXPECT_EQ(Session.LineNumber, 3);
  EXPECT_EQ(Session.PageLength, 24);
}

TEST_F(Door32Test, TheLineFromCommTypeHandleAndRate) {
  struct Case {
    const char *Type, *Handle, *Rate;
    const char *Line, *Name;
    std::uint16_t Baud; // 0: a local session
  };
  // The baud field has 16 bits, so 115200 is held at 65535 and not wrapped to 49664. On a telnet
  // line a rate of 0 or none becomes 38400, and a missing handle becomes -1. Comm type 3 hands
  // over no line, but its name and rate are still set, which tells it from a local session.
  const Case cases[] = {
      {"0", "0", "0", "", "", 0},
      {"0", "-1", "38400", "", "", 0}, // local whatever the rate
      {"1", "4", "2400", "serial-fd:4", "DOOR32.SYS's serial handle 4", 2400},
      {"2", "-1", "115200", "telnet-fd:-1", "DOOR32.SYS's telnet handle -1", 65535},
      {"2", "7", "0", "telnet-fd:7", "DOOR32.SYS's telnet handle 7", 38400},
      {"2", "", "", "telnet-fd:-1", "DOOR32.SYS's telnet handle -1", 38400}, // none given
      {"3", "5", "9600", "", "DOOR32.SYS's comm type 3, no kind of line", 9600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " " + c.Handle + " " + c.Rate);
    Door32 d;
    d.Type = c.Type;
    d.Handle = c.Handle;
    d.Rate = c.Rate;
    Read(Lines(d));
    EXPECT_EQ(Session.HandedLine.View(), c.Line);
    EXPECT_EQ(Session.HandedName.View(), c.Name);
    EXPECT_EQ(Session.CurrentBaud, c.Baud);
  }
}

TEST_F(Door32Test, EmulationNamesAnsiOrTty) {
  const std::pair<const char *, bool> cases[] = {
      {"0", false}, {"1", true}, {"2", true}, {"3", true}, {"4", true}, {"", false},
  };
  for (auto [emulation, ansi] : cases) {
    SCOPED_TRACE(emulation);
    Door32 d;
    d.Emulation = emulation;
    Read(Lines(d));
    // The page pause flag is set in every case; the emulation line decides the ANSI flag alone,
    // and an empty line counts as TTY.
    EXPECT_EQ(Session.UserFlags, FlagPagePause | (ansi ? FlagAnsi : 0));
  }
}

TEST_F(Door32Test, NamesAndWhatAHostLeavesOut) {
  Door32 d;
  d.Real = "  cher  ";
  d.Alias = "";
  d.Node = "0";
  Read(Lines(d));
  // Outer blanks are trimmed, and a name of one word is all first name.
  EXPECT_EQ(Session.FullName.View(), "CHER");
  EXPECT_EQ(Session.FirstName.View(), "CHER");
  EXPECT_EQ(Session.LastName.View(), "");
  EXPECT_EQ(Session.AliasName.View(), "CHER") << "without an alias the real name is looked up";
  EXPECT_EQ(Session.LineNumber, 1);

  // A file that stops after the handle: no names, no time, TTY.
  Read("2\r\n9\r\n");
  // Lines missing from the end read as empty or zero and are no error, as long as the ones that
  // are there can be read.
  EXPECT_EQ(Session.HandedLine.View(), "telnet-fd:9");
  EXPECT_EQ(Session.AliasName.View(), "");
  EXPECT_EQ(Session.TimeLimit, 0);
  EXPECT_EQ(Session.UserFlags, FlagPagePause);
}

// LF or CR LF, a byte-order mark, no end to the last line, a Ctrl-Z: the
// same caller each time.
TEST_F(Door32Test, HowEveryEditorSavesIt) {
  std::string lf = Lines(Door32{}, "\n");
  // A Ctrl-Z ends the text, so the junk after it is never read. The byte-order mark must be
  // skipped, or the comm type would not be a number.
  const std::pair<const char *, std::string> cases[] = {
      {"CR LF", Lines(Door32{})},
      {"LF", lf},
      {"byte-order mark", "\xEF\xBB\xBF" + Lines(Door32{})},
      {"no last line end", lf.substr(0, lf.size() - 1)},
      {"Ctrl-Z", Lines(Door32{}) + "\x1A" + "junk\r\n"},
  };
  for (const auto &[what, bytes] : cases) {
    SCOPED_TRACE(what);
    Read(bytes);
    EXPECT_EQ(Session.HandedLine.View(), "telnet-fd:5");
    EXPECT_EQ(Session.AliasName.View(), "DARKSTAR");
    EXPECT_EQ(Session.FullName.View(), "JOHN SMITH");
    EXPECT_EQ(Session.SecurityLevel, 20);
    EXPECT_EQ(Session.LineNumber, 3);
  }
}

TEST_F(Door32Test, TheNameDecidesTheFormat) {
  // Only the last part of the path counts, after a slash or a backslash, in any letter case. A
  // directory called door32.sys does not decide it, nor does a longer name such as XDOOR32.SYS.
  EXPECT_TRUE(IsDoor32Name("/bbs/node1/door32.sys"));
  EXPECT_TRUE(IsDoor32Name("C:\\BBS\\NODE1\\Door32.Sys"));
  EXPECT_TRUE(IsDoor32Name("DOOR32.SYS"));
  EXPECT_FALSE(IsDoor32Name("/bbs/node1/DORINFO1.DEF"));
  EXPECT_FALSE(IsDoor32Name("/bbs/door32.sys/DORINFO1.DEF"));
  EXPECT_FALSE(IsDoor32Name("/bbs/XDOOR32.SYS"));

  // A DORINFO1.DEF read after a DOOR32.SYS hands nothing over.
  Read(Lines(Door32{}));
  Read("THE BBS\r\nSYS\r\nOP\r\nCOM2\r\n2400 BAUD,N,8,1\r\n0\r\njohn\r\nsmith\r\n", "DORINFO1.DEF");
  EXPECT_EQ(Session.HandedLine.View(), "");
  EXPECT_EQ(Session.HandedName.View(), "");
  EXPECT_EQ(Session.AliasName.View(), "");
  // This format does name its port, so COM2 gives 2 instead of the fixed 1.
  EXPECT_EQ(Session.ComPort, 2);
}

TEST_F(Door32Test, ANodeDirectoryLeadsToItsDropFile) {
  std::string dir = Dir + "/";
  EXPECT_EQ(DropFileIn(dir).View(), dir + "DORINFO1.DEF")
      << "neither: the error names DORINFO1.DEF";
  Write("door32.sys", Lines(Door32{}));
  // The answer is spelled in capitals although the file on disk is in small letters, so a caller
  // cannot take it for the exact name on disk.
  EXPECT_EQ(DropFileIn(dir).View(), dir + "DOOR32.SYS") << "any letter case";
  // An empty file is enough, as the choice rests on the file being there and not on its contents.
  Write("DorInfo1.Def", "");
  EXPECT_EQ(DropFileIn(dir).View(), dir + "DORINFO1.DEF") << "DORINFO1.DEF first";
}

using Door32DeathTest = Door32Test;

TEST_F(Door32DeathTest, FilesThatEndTheProgram) {
  struct Case {
    const char *What;
    std::string Bytes;
    int Code;
  };
  Door32 words;
  words.Type = "telnet";
  Door32 security;
  // The second character is the letter O, not a zero. A number with a stray character ends the
  // program and is not read as 1.
  security.Security = "1O";
  const Case cases[] = {
      {"a comm type in words", Lines(words), 106},
      {"a security level that is no number", Lines(security), 106},
      {"a broken byte-order mark", "\xEF\xBB" + Lines(Door32{}), 106},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    // The file and path are set up here without the fixture's Read, because that would call
    // ReadDropFile in the parent and end the test program.
    Write("DOOR32.SYS", c.Bytes);
    Session.DropFilePath = Dir + "/DOOR32.SYS";
    EXPECT_EXIT(
        {
          console::Init();
          ReadDropFile();
        },
        ::testing::ExitedWithCode(c.Code), "");
  }

  // A FIFO in its place is refused, not waited on.
  std::remove((Dir + "/DOOR32.SYS").c_str());
  // mkfifo fails if the name is taken, so the last case's file is removed first. Opening a FIFO to
  // read normally waits for a writer, and nobody writes to this one, so a plain open would hang
  // the test.
  ASSERT_EQ(mkfifo((Dir + "/DOOR32.SYS").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(5), "");
  // A missing directory must end with a code of its own, 3, apart from the 5 for something that is
  // no regular file.
  Session.DropFilePath = Dir + "/NODIR/DOOR32.SYS";
  EXPECT_EXIT(
      {
        console::Init();
        ReadDropFile();
      },
      ::testing::ExitedWithCode(3), "");
}

} // namespace

// The session's clock, its log and its one way out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "runtime/output.h"
#include "runtime/session.h"
#include "tests/support/files.h"
#include "tests/support/screen_model.h"

namespace {

using namespace vp;

// mkdtemp() writes the unique name over the six X's in place, so the template has to be a writable
// local array. The caller owns the directory and has to empty and remove it.
std::string TempDir() {
  char tmpl[] = "/tmp/vp_session_XXXXXX";
  EXPECT_NE(mkdtemp(tmpl), nullptr);
  return tmpl;
}

// A path counts as missing whenever stat() fails, whatever the reason for the failure.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ClockSeconds, DaysSince1990) {
  EXPECT_EQ(DaysSince1990(1990, 1, 1), 0);
  EXPECT_EQ(DaysSince1990(1990, 12, 31), 364);
  // 1990 and 1991 give 365 days each, January 31 and the leap February of 1992 gives 29, so 1
  // March 1992 is day 790.
  EXPECT_EQ(DaysSince1990(1992, 3, 1), 365 + 365 + 31 + 29);
  // 2191 is the six years 1990 to 1995 with one leap day, 6 * 365 + 1. The sum, 2255, is the day
  // number that the clock test below starts from.
  EXPECT_EQ(DaysSince1990(1996, 3, 5), 2191 + 31 + 29 + 4);
  EXPECT_EQ(DaysSince1990(2000, 3, 1), 3652 + 31 + 29);                 // 2000 is a leap year
  EXPECT_EQ(DaysSince1990(2100, 3, 1) - DaysSince1990(2100, 2, 28), 1); // 2100 is not
}

TEST(ClockSeconds, CountsFromTheDayBefore1990) {
  clock::UseFakeClock({1990, 1, 1, 1, 0, 0, 0});
  // Day number 0 less one day: the count is zero a full day after this moment, so the first day of
  // 1990 is negative throughout.
  EXPECT_EQ(ClockSeconds(), -86400);
  clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
  // Day number 2255 less the one-day offset gives 2254 whole days, and 14:03:09 adds 50589
  // seconds, which makes 194796189.
  EXPECT_EQ(ClockSeconds(), (2255 - 1) * 86400 + 14 * 3600 + 3 * 60 + 9);
  // This is day number 24837, so the count is 24836 * 86400 = 2145830400, less than three weeks
  // below the largest 32-bit signed value. An overflow would show as a negative number.
  clock::UseFakeClock({2058, 1, 1, 2, 0, 0, 0}); // still in range
  EXPECT_GT(ClockSeconds(), 0);
}

TEST(ClockSeconds, RunsOnWithoutAJump) {
  const clock::DateTime starts[] = {
      {1996, 3, 5, 2, 23, 59, 50},   // midnight
      {1996, 2, 28, 3, 23, 59, 50},  // into 29 February
      {1996, 2, 29, 4, 23, 59, 50},  // out of it into 1 March
      {1995, 2, 28, 2, 23, 59, 50},  // no 29th that year
      {1999, 12, 31, 5, 23, 59, 50}, // year end
  };
  for (const clock::DateTime &start : starts) {
    // The trace names the start date as one number, for example 1231 for 31 December.
    SCOPED_TRACE(start.Month * 100 + start.Day);
    clock::UseFakeClock(start);
    std::int32_t mark = ClockSeconds();
    // The clock starts ten seconds before midnight, so step 10 lands on 00:00:00 and the other ten
    // run into the new day. The mark stays the same throughout, so a jump at the date change would
    // show in the steps after it.
    for (unsigned s = 1; s <= 20; ++s) {
      clock::Advance(1000);
      EXPECT_EQ(ClockSeconds() - mark, static_cast<std::int32_t>(s));
      EXPECT_EQ(SecondsSince(mark), static_cast<std::int32_t>(s));
    }
  }
}

TEST(TimeLeft, FromTheLimitAndTheStart) {
  struct Case {
    std::uint16_t Limit;
    unsigned Elapsed; // seconds
    std::int32_t Seconds;
    std::int16_t Minutes;
  };
  // Minutes are cut toward zero, not rounded down: 59939 seconds give 998, -1 second still gives
  // 0, and -61 gives -1.
  const Case cases[] = {
      {999, 0, 59940, 999}, {999, 1, 59939, 998}, {1, 1, 59, 0},     {1, 59, 1, 0},
      {1, 60, 0, 0},        {1, 61, -1, 0},       {1, 121, -61, -1}, {0, 180, -180, -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Seconds);
    // One minute before the end of 29 February, so the cases with 60 seconds or more elapsed also
    // cross midnight and the end of the month.
    clock::UseFakeClock({1996, 2, 29, 4, 23, 59, 0});
    Session = SessionInfo{};
    Session.TimeLimit = c.Limit;
    // The start is read from the fake clock, so it has to be taken after the clock is set and
    // before it is advanced.
    Session.StartSeconds = ClockSeconds();
    clock::Advance(c.Elapsed * 1000);
    EXPECT_EQ(SecondsLeft(), c.Seconds);
    EXPECT_EQ(MinutesLeft(), c.Minutes);
  }
}

TEST(LogLine, StampFormat) {
  EXPECT_EQ(LogStamp(1996, 3, 5, 2, 14, 3, 9).View(), "Tue Mar 05 1996 @ 14:03:09");
  EXPECT_EQ(LogStamp(2001, 12, 31, 1, 0, 0, 0).View(), "Mon Dec 31 2001 @ 00:00:00");
  // The weekday is printed as passed in, with 0 for Sunday, and is not worked out from the date:
  // the clock test above gives this same date weekday 1.
  EXPECT_EQ(LogStamp(1990, 1, 1, 0, 23, 59, 59).View(), "Sun Jan 01 1990 @ 23:59:59");
  EXPECT_EQ(LogStamp(2024, 6, 15, 6, 9, 5, 7).View(), "Sat Jun 15 2024 @ 09:05:07");
}

TEST(LogLine, CreatesThenAppends) {
  std::string dir = TempDir();
  std::string log = dir + "/VERIPORT.LOG";
  Session = SessionInfo{};
  Session.LogFileName = log;
  clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
  LogLine("Startup.");
  EXPECT_EQ(vpt::ReadFile(log), "> Tue Mar 05 1996 @ 14:03:09  Startup.\r\n");
  // Ten hours after 14:03:09 is 00:03:09, so the second stamp has to show a new weekday as well as
  // a new date.
  clock::Advance(10 * 3600 * 1000); // into the next day
  LogLine("Veriport v1.0; Normal exit.");
  EXPECT_EQ(vpt::ReadFile(log), "> Tue Mar 05 1996 @ 14:03:09  Startup.\r\n"
                                "> Wed Mar 06 1996 @ 00:03:09  Veriport v1.0; Normal exit.\r\n");
  // A text of 255 characters is written whole, behind the stamp.
  std::string longText(300, 'x');
  LogLine(longText);
  std::string all = vpt::ReadFile(log);
  // 300 characters go in and 255 come out; with CR and LF that makes the last 257 bytes of the
  // file.
  EXPECT_EQ(all.substr(all.size() - 257), std::string(255, 'x') + "\r\n");
  std::remove(log.c_str());
  // rmdir() removes only an empty directory, so the log has to be deleted first.
  rmdir(dir.c_str());
}

// A phone number or a typed code holding escape sequences must not drive
// the terminal of a sysop who reads the log; the rest stays byte for byte.
TEST(LogLine, ControlBytesFromOutsideInCaretForm) {
  std::string dir = TempDir();
  std::string log = dir + "/VERIPORT.LOG";
  Session = SessionInfo{};
  Session.LogFileName = log;
  clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
  const std::string stamp = "> Tue Mar 05 1996 @ 14:03:09  ";
  // Own is text from the program and keeps its control bytes; Outside has them turned into a caret
  // and the byte with bit 64 flipped. So 0x1B (27) becomes ^[ (91) and 0x7F (127) becomes ^? (63).
  // The case with a NUL gives its length, 12, because a plain literal would end at that byte.
  struct Case {
    const char *What;
    std::string Own, Outside, Logged;
  } cases[] = {
      {"an OSC title and a clear screen", "", "555\x1b]0;pwned\x07\x1b[2J", "555^[]0;pwned^G^[[2J"},
      {"NUL, tab, CR, LF, Ctrl-Z and DEL", "NMBR=",
       std::string("a\0b\tc\rd\ne\x1a"
                   "f\x7f",
                   12),
       "NMBR=a^@b^Ic^Md^Je^Zf^?"},
      {"code page 437 and C1 bytes stay", "",
       "\xFE \x9b"
       "2J \xDB\xFF",
       "\xFE \x9b"
       "2J \xDB\xFF"},
      {"the program's own line break stays", "\n\r", "moved\x1b", "\n\rmoved^["},
  };
  for (const Case &c : cases) {
    // LogLine appends, so the previous case's line has to go before the whole file can be
    // compared.
    std::remove(log.c_str());
    // With one argument the text is treated as coming from outside, so the short form converts
    // control bytes too.
    if (c.Own.empty())
      LogLine(c.Outside);
    else
      LogLine(c.Own, c.Outside);
    EXPECT_EQ(vpt::ReadFile(log), stamp + c.Logged + "\r\n") << c.What;
  }
  // A text of 255 control bytes is written whole, each in caret form.
  std::remove(log.c_str());
  // The cut to 255 counts the bytes before conversion: 300 escapes become 255, which are then
  // written as 510 characters.
  LogLine(std::string(300, '\x1b'));
  std::string carets;
  for (int i = 0; i < 255; ++i)
    carets += "^[";
  EXPECT_EQ(vpt::ReadFile(log), stamp + carets + "\r\n");
  std::remove(log.c_str());
  rmdir(dir.c_str());
}

// ---- The exit hook, in a child process per case ----

// Runs after the session's hook (hooks run newest first) and reports what
// it left: the exit code and the first screen rows, with byte 254 as '#'
// and the form feed as '~'.
void ReportScreen() {
  std::fprintf(stderr, "code=%d\n", program::ExitCode());
  for (int row = 1; row <= 6; ++row) {
    std::string text = vpt::TrimmedRow(row);
    for (char &ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      // Bytes 254 and 12 are tested first because the general test for unprintable bytes would
      // turn both into '?'. The result is plain ASCII that the regexes can match.
      ch = c == 254 ? '#' : c == 12 ? '~' : c < 32 || c > 126 ? '?' : ch;
    }
    std::fprintf(stderr, "row%d=[%s]\n", row, text.c_str());
  }
}

// End has to finish the process itself, since the child is judged by its exit status. Code is that
// status and can differ from the argument: Halt(143) is expected to leave 1.
struct ExitCase {
  const char *Name;
  bool Ansi;
  void (*End)();
  int Code;
  const char *Screen; // regex over the report
  const char *Log;    // the log's whole contents; nullptr: no log file
};

const ExitCase ExitCases[] = {
    {"ExitDoor(0)", true, [] { ExitDoor(ReasonNormal); }, 0,
     "row1=\\[# Veriport v1\\.0; Normal exit\\.\\]\nrow2=\\[\\]",
     "> Tue Mar 05 1996 @ 14:03:09  Veriport v1.0; Normal exit.\r\n"},
    {"ExitDoor(4)", true, [] { ExitDoor(ReasonCarrierLost); }, 0,
     "row1=\\[# Veriport v1\\.0; Carrier dropped\\.\\]",
     "> Tue Mar 05 1996 @ 14:03:09  Veriport v1.0; Carrier dropped.\r\n"},
    {"Halt(1)", true, [] { program::Halt(1); }, 1, "row1=\\[# Veriport v1\\.0; Terminal exit\\.\\]",
     nullptr},
    {"Halt(143)", true, [] { program::Halt(143); }, 1,
     "row1=\\[# Veriport v1\\.0; Terminal exit\\.\\]", nullptr},
    {"Halt(0)", true, [] { program::Halt(0); }, 0, "code=0\nrow1=\\[\\]\nrow2=\\[\\]\nrow3=\\[\\]",
     nullptr},
    {"RunError", true, [] { dos::RunError(dos::FileNotFound, "USERS.DAT"); }, 2, "code=2\n",
     nullptr},
    // In TTY the clear is a form-feed glyph, drawn where the whole-screen
    // window starts (its top left); what was shown stays.
    {"TTY Halt(0)", false,
     [] {
       // The text goes on row 4, clear of the rows where the exit writes, so finding it there
       // afterwards shows that the screen was not wiped.
       console::GotoXY(1, 4);
       Print("Hello");
       program::Halt(0);
     },
     0, "row1=\\[~ Local Connection at COM1:0,N81\\]\nrow2=\\[\\]\nrow3=\\[\\]\nrow4=\\[Hello\\]",
     nullptr},
    {"TTY Halt(1)", false,
     [] {
       console::GotoXY(1, 4);
       Print("Hello");
       program::Halt(1);
     },
     1,
     "row1=\\[~ Local Connection at COM1:0,N81\\]\nrow2=\\[# Veriport v1\\.0; Terminal "
     "exit\\.\\]\nrow3=\\[\\]\nrow4=\\[Hello\\]",
     nullptr},
};

// The code under test ends its process, so it runs in a child. Changes to the session, clock or
// screen there do not reach the parent; files in Dir do, which is how the parent can check the
// log.
class ExitHookDeathTest : public ::testing::Test {
protected:
  std::string Dir;
  void SetUp() override { Dir = TempDir(); }
  void TearDown() override {
    std::remove((Dir + "/VERIPORT.LOG").c_str());
    std::remove((Dir + "/DORINFO1.DEF").c_str());
    rmdir(Dir.c_str());
  }
  void WriteDrop(const std::string &port, const std::string &rate, bool ansi) {
    // The temporary stream is closed at the end of this statement, so the drop file is complete on
    // disk before a child opens it.
    std::ofstream(Dir + "/DORINFO1.DEF", std::ios::binary)
        << "BBS\r\nSYS\r\nOP\r\n"
        << port << "\r\n"
        << rate << "\r\n0\r\nJOHN\r\nSMITH\r\nNEW YORK\r\n"
        << (ansi ? "1" : "0") << "\r\n10\r\n60\r\n";
  }
  // The door's start-up as far as the runtime sees it.
  void Open() {
    console::Init();
    // Hooks run newest first, so this one has to be added before OpenSession() for the report to
    // show the screen after the session's own hook has run.
    program::AddExitHook(ReportScreen);
    clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
    Session = SessionInfo{};
    Session.VersionText = "1.0";
    Session.LogFileName = Dir + "/VERIPORT.LOG";
    Session.DropFilePath = Dir + "/DORINFO1.DEF";
    OpenSession();
  }
};

TEST_F(ExitHookDeathTest, EveryWayOut) {
  for (const ExitCase &c : ExitCases) {
    SCOPED_TRACE(c.Name);
    // The cases share one directory, and a log left by an earlier case would break both the
    // comparison and the check that no log exists.
    std::remove((Dir + "/VERIPORT.LOG").c_str());
    WriteDrop("COM0", "0 BAUD,N,8,1", c.Ansi);
    EXPECT_EXIT(
        {
          Open();
          c.End();
        },
        ::testing::ExitedWithCode(c.Code), c.Screen);
    if (c.Log)
      EXPECT_EQ(vpt::ReadFile(Dir + "/VERIPORT.LOG"), c.Log);
    else
      EXPECT_FALSE(Exists(Dir + "/VERIPORT.LOG"));
  }
}

TEST_F(ExitHookDeathTest, RemoteSessionWithoutDriver) {
  WriteDrop("COM1", "2400 BAUD,N,8,1", true);
  // The child inherits this setting, which points the port at a device that does not exist. Open()
  // itself then has to end the program, so no separate exit call follows it.
  setenv("VERIPORT_COM1", "/nonexistent/veriport-tty", 1);
  EXPECT_EXIT(Open(), ::testing::ExitedWithCode(1),
              "code=1\n(.|\n)*\\[# Veriport v1\\.0; FOSSIL driver not installed!\\]");
  unsetenv("VERIPORT_COM1");
  EXPECT_EQ(vpt::ReadFile(Dir + "/VERIPORT.LOG"),
            "> Tue Mar 05 1996 @ 14:03:09  Veriport v1.0; FOSSIL driver not installed!\r\n");
}

TEST_F(ExitHookDeathTest, MissingDropFileLogsNothing) {
  // No drop file has been written, so start-up ends with code 2 and the log must not be created.
  EXPECT_EXIT(Open(), ::testing::ExitedWithCode(2), "code=2\n");
  EXPECT_FALSE(Exists(Dir + "/VERIPORT.LOG"));
}

TEST_F(ExitHookDeathTest, UnwritableLogEndsWithItsError) {
  WriteDrop("COM0", "0 BAUD,N,8,1", true);
  // The log path is changed after a successful start, to a directory that was never made. The
  // failed write then decides the exit code, 3 in place of the 0 of a normal exit.
  EXPECT_EXIT(
      {
        Open();
        Session.LogFileName = Dir + "/NODIR/VERIPORT.LOG";
        ExitDoor(ReasonNormal);
      },
      ::testing::ExitedWithCode(3), "");
}

} // namespace

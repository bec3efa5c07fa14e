/*
 * Checks file access by DOS names on real files: records of fixed size and their locks, text read
 * by line, byte and block, lines appended, and the run errors that end the program. The fixture
 * points VERIPORT_DRIVE_C at a fresh directory; the tests open names on C: through a RecordFile or
 * a TextReader and compare the results with the bytes on disk. Calls that end the program run in a
 * child process, and its report is read from a file that takes its stdout, or from its stderr.
 * Locks are tried through further opens of the same file.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/filelock.h"
#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "tests/support/pty.h"
#include "tests/support/screen_model.h"

namespace {

namespace fs = std::filesystem;
using namespace vp::dos;

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("files");
    // The directory that stands for drive C: is looked up through this variable, so it must be set
    // before a test opens a name there.
    setenv("VERIPORT_DRIVE_C", Dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VERIPORT_DRIVE_C");
    fs::remove_all(Dir);
  }
  std::string Dir;
};

struct Rec {
  char Bytes[8];
};

Rec MakeRec(char fill) {
  Rec r;
  std::memset(r.Bytes, fill, sizeof r.Bytes);
  return r;
}

// A new file of three records, a's, b's and c's, left open.
void CreateAbc(RecordFile &f, const char *name) {
  ASSERT_TRUE(CreateRecords(f, name, sizeof(Rec)));
  for (char c : {'a', 'b', 'c'}) {
    Rec r = MakeRec(c);
    WriteRecord(f, c - 'a', &r);
  }
}

TEST_F(FilesTest, RecordsRoundTripThroughCaseBlindNames) {
  RecordFile f;
  ASSERT_NO_FATAL_FAILURE(CreateAbc(f, "C:\\Codes.Dat"));
  Rec changed = MakeRec('B');
  WriteRecord(f, 1, &changed);
  EXPECT_EQ(RecordCount(f), 3);
  CloseRecords(f);
  // A torn last record is not counted.
  vpt::WriteFile(Dir + "/Codes.Dat", vpt::ReadFile(Dir + "/Codes.Dat") + "xyz");
  EXPECT_EQ(vpt::ReadFile(Dir + "/Codes.Dat"), "aaaaaaaaBBBBBBBBccccccccxyz");

  ASSERT_TRUE(OpenRecords(f, "C:\\CODES.DAT", sizeof(Rec), Access::Read));
  // The 27 bytes hold 3 records of 8, and the 3 bytes over do not count.
  EXPECT_EQ(RecordCount(f), 3);
  std::string seen;
  // Goes from the last record to the first, so each read has to find its place by number.
  for (long n = 2; n >= 0; --n) {
    Rec r;
    ReadRecord(f, n, &r);
    seen.append(r.Bytes, sizeof r.Bytes);
  }
  EXPECT_EQ(seen, "ccccccccBBBBBBBBaaaaaaaa");
  EXPECT_EQ(f.Name, "C:\\CODES.DAT");
  CloseRecords(f);
}

TEST_F(FilesTest, AppendedRecordsGoAfterTheLastWholeOne) {
  RecordFile f;
  ASSERT_TRUE(CreateRecords(f, "C:\\CODES.DAT", sizeof(Rec)));
  Rec two[2] = {MakeRec('a'), MakeRec('b')};
  AppendRecords(f, two, 2);
  AppendRecords(f, two, 0);
  CloseRecords(f);
  // A torn last record is written over, as a write at the record count is.
  vpt::WriteFile(Dir + "/CODES.DAT", vpt::ReadFile(Dir + "/CODES.DAT") + "xyz");
  ASSERT_TRUE(OpenRecords(f, "C:\\CODES.DAT", sizeof(Rec), Access::ReadWrite));
  Rec c = MakeRec('c');
  // The file has 19 bytes, so 2 whole records: the new one goes to offset 16, over xyz, and the
  // file ends at 24.
  AppendRecords(f, &c, 1);
  CloseRecords(f);
  EXPECT_EQ(vpt::ReadFile(Dir + "/CODES.DAT"), "aaaaaaaabbbbbbbbcccccccc");
}

// Another program's lock: the wait takes steps (the door's watch of its
// line) until the holder lets go, then the read goes on.
int Holder = -1, Steps = 0;

TEST_F(FilesTest, ALockWaitTakesStepsUntilTheHolderLetsGo) {
  RecordFile f;
  ASSERT_NO_FATAL_FAILURE(CreateAbc(f, "C:\\USERS.DAT"));
  // An open of its own makes the lock a stranger's, since F_OFD locks belong to the open file and
  // not to the process. The empty braces below zero l_pid, which these calls require.
  Holder = open((Dir + "/USERS.DAT").c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = sizeof(Rec);
  lock.l_len = sizeof(Rec);
  ASSERT_EQ(fcntl(Holder, F_OFD_SETLK, &lock), 0);
  Steps = 0;
  // The lambda captures nothing, so it counts in globals. Closing the descriptor at the fifth step
  // drops the lock, and the waiting read must then succeed.
  SetLockWaitStep([](unsigned) {
    if (++Steps == 5) close(Holder);
  });
  Rec r;
  ReadRecord(f, 0, &r); // not the held record: no wait
  EXPECT_EQ(Steps, 0);
  ReadRecord(f, 1, &r);
  EXPECT_EQ(Steps, 5);
  EXPECT_EQ(std::string(r.Bytes, sizeof r.Bytes), "bbbbbbbb");
  SetLockWaitStep(nullptr);
  CloseRecords(f);
}

TEST_F(FilesTest, OpenReportsTheDosError) {
  // Created in small letters and asked for in capitals: the directory is found by the case-blind
  // search and then refused as a file.
  fs::create_directories(Dir + "/sub");
  struct Case {
    const char *Name;
    int Error;
  } cases[] = {
      {"C:\\MISSING.DAT", FileNotFound},
      {"C:\\NODIR\\USERS.DAT", PathNotFound},
      {"C:\\SUB", AccessDenied},
      {"Q:\\USERS.DAT", PathNotFound},
  };
  unsetenv("VERIPORT_DRIVE_Q");
  for (const Case &c : cases) {
    RecordFile f;
    int error = 0;
    EXPECT_FALSE(OpenRecords(f, c.Name, 8, Access::ReadWrite, &error)) << c.Name;
    EXPECT_EQ(error, c.Error) << c.Name;
    TextReader r;
    error = 0;
    EXPECT_FALSE(OpenText(r, c.Name, &error)) << c.Name;
    EXPECT_EQ(error, c.Error) << c.Name;
  }
}

// The type of lock another open file description would run into.
short Blocker(int fd, long n, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = n * 8;
  fl.l_len = 8;
  // F_OFD_GETLK sets no lock. It puts a lock that is in the way into fl, or changes l_type to
  // F_UNLCK when there is none.
  EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &fl), 0);
  return fl.l_type;
}

TEST_F(FilesTest, LocksCoverOneRecordAndAreHeldPerOpen) {
  RecordFile a, b;
  ASSERT_TRUE(CreateRecords(a, "C:\\USERS.DAT", 8));
  for (long n = 0; n < 3; ++n) {
    Rec r = MakeRec('0');
    WriteRecord(a, n, &r);
  }
  ASSERT_TRUE(OpenRecords(b, "C:\\USERS.DAT", 8, Access::ReadWrite));
  // Reads and writes release their own locks.
  EXPECT_EQ(Blocker(b.Fd, 1, F_WRLCK), F_UNLCK);

  // An exclusive lock keeps others from even a read lock on record 1, while records 0 and 2 stay
  // free.
  LockRecord(a, 1, Lock::Exclusive);
  EXPECT_EQ(Blocker(b.Fd, 0, F_RDLCK), F_UNLCK);
  EXPECT_EQ(Blocker(b.Fd, 1, F_RDLCK), F_WRLCK);
  EXPECT_EQ(Blocker(b.Fd, 2, F_RDLCK), F_UNLCK);
  // The holder itself reads and writes inside its lock.
  Rec r = MakeRec('1');
  // Locks of one open do not nest, so a write that took and released a lock of its own would end
  // the one held here; hence Lock::None.
  WriteRecord(a, 1, &r, Lock::None);
  ReadRecord(a, 1, &r, Lock::None);
  // Another open and close of the file in this process (a FindUser during
  // a read-test-write) must not drop the lock.
  RecordFile other;
  ASSERT_TRUE(OpenRecords(other, "C:\\USERS.DAT", 8, Access::Read));
  CloseRecords(other);
  // A plain fcntl lock is lost when the process closes any descriptor of the file; one that
  // belongs to the open file is not.
  EXPECT_EQ(Blocker(b.Fd, 1, F_RDLCK), F_WRLCK);
  UnlockRecord(a, 1);
  EXPECT_EQ(Blocker(b.Fd, 1, F_WRLCK), F_UNLCK);

  LockRecord(a, 2, Lock::Shared);
  EXPECT_EQ(Blocker(b.Fd, 2, F_RDLCK), F_UNLCK);
  EXPECT_EQ(Blocker(b.Fd, 2, F_WRLCK), F_RDLCK);
  UnlockRecord(a, 2);
  CloseRecords(a);
  CloseRecords(b);
}

// Sends the child's stdout to a file the parent reads afterwards.
void StdoutTo(const std::string &path) {
  // Emptied on open, so a report from the case before cannot be taken for this one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
}

void ReportRunErrorFlag() {
  std::fprintf(stderr, "[hook run-error=%d]", vp::program::EndingByRunError());
}

TEST_F(FilesTest, ShortReadEndsWithError100) {
  // Twelve bytes are one record of 8 and half of another, so record 0 reads and record 1 ends the
  // program.
  vpt::WriteFile(Dir + "/users.dat", std::string(12, 'u'));
  std::string out = Dir + "/out.txt";
  EXPECT_EXIT(
      {
        StdoutTo(out);
        vp::program::AddExitHook(ReportRunErrorFlag);
        RecordFile f;
        if (OpenRecords(f, "C:\\USERS.DAT", 8, Access::Read)) {
          Rec r;
          ReadRecord(f, 0, &r);
          ReadRecord(f, 1, &r);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(100), "\\[hook run-error=1\\]");
  EXPECT_EQ(vpt::ReadFile(out), "Runtime error 100: read past end of file: C:\\USERS.DAT\n");
}

TEST_F(FilesTest, WritePastTheFileSizeLimitEndsWithError101) {
  std::string out = Dir + "/out.txt";
  struct Case {
    const char *What;
    void (*Write)();
    const char *Report;
  } cases[] = {
      {"record",
       [] {
         RecordFile f;
         if (!CreateRecords(f, "C:\\BIG.DAT", 8)) return;
         Rec r = MakeRec('r');
         // The limit of 64 bytes takes records 0 to 7; record 8 has no room.
         for (long n = 0; n < 10; ++n)
           WriteRecord(f, n, &r);
       },
       "Runtime error 101: disk write error: C:\\BIG.DAT\n"},
      {"line",
       [] {
         // Four lines of 15 bytes make 60; the fifth would pass 64.
         for (int i = 0; i < 5; ++i)
           AppendLine("C:\\BIG.TXT", "0123456789012"); // 15 bytes
       },
       "Runtime error 101: disk write error: C:\\BIG.TXT\n"},
  };
  for (const Case &c : cases) {
    // The limit is set in the child, so it does not hold for this process or the cases after. It
    // counts for each file by itself: the report of 48 bytes still fits in its own.
    EXPECT_EXIT(
        {
          StdoutTo(out);
          vp::program::InstallSignalHandlers(); // SIGXFSZ would kill instead
          struct rlimit lim;
          lim.rlim_cur = lim.rlim_max = 64; // room for the report on stdout
          setrlimit(RLIMIT_FSIZE, &lim);
          c.Write();
          std::exit(0);
        },
        ::testing::ExitedWithCode(101), "")
        << c.What;
    EXPECT_EQ(vpt::ReadFile(out), c.Report) << c.What;
  }
}

TEST_F(FilesTest, RunErrorNamesTheVariableOfAnUnmappedDrive) {
  unsetenv("VERIPORT_DRIVE_Q");
  std::string out = Dir + "/out.txt";
  EXPECT_EXIT(
      {
        StdoutTo(out);
        AppendLine("q:\\LOG\\X.LOG", "x");
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  // The drive letter in the variable's name is a capital even though the file name was given with
  // a small q.
  EXPECT_EQ(vpt::ReadFile(out),
            "Runtime error 3: path not found: q:\\LOG\\X.LOG (set VERIPORT_DRIVE_Q)\n");
}

// An operation on a file that is not open, and a failed open of a file the
// program needs: each has its own number and words in the report.
TEST_F(FilesTest, RunErrorsOfFilesNotOpen) {
  // Two whole records, so the read of record 0 fails for the closed file alone and not for missing
  // bytes.
  vpt::WriteFile(Dir + "/users.dat", std::string(16, 'u'));
  vpt::WriteFile(Dir + "/codes.txt", "line\r\n");
  std::string out = Dir + "/out.txt";
  struct Case {
    const char *What;
    void (*Run)();
    int Code;
    const char *Report;
  } cases[] = {
      {"record read after close",
       [] {
         RecordFile f;
         if (!OpenRecords(f, "C:\\USERS.DAT", 8, Access::Read)) return;
         CloseRecords(f);
         Rec r;
         ReadRecord(f, 0, &r);
       },
       103, "Runtime error 103: file not open: C:\\USERS.DAT\n"},
      {"text read after close",
       [] {
         TextReader r;
         if (!OpenText(r, "C:\\CODES.TXT")) return;
         CloseText(r);
         TextGet(r);
       },
       103, "Runtime error 103: file not open: C:\\CODES.TXT\n"},
      {"records missing",
       [] {
         RecordFile f;
         OpenRecordsOrFail(f, "C:\\NONE.DAT", 8, Access::Read);
       },
       2, "Runtime error 2: file not found: C:\\NONE.DAT\n"},
      {"text is a directory",
       [] {
         TextReader r;
         // The root of the drive is the fixture's directory, which exists but cannot be read as
         // text.
         OpenTextOrFail(r, "C:\\");
       },
       5, "Runtime error 5: access denied: C:\\\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          StdoutTo(out);
          c.Run();
          std::exit(0);
        },
        ::testing::ExitedWithCode(c.Code), "")
        << c.What;
    EXPECT_EQ(vpt::ReadFile(out), c.Report) << c.What;
  }
}

std::string ScreenRows;
void CopyScreen() {
  for (int row = 1; row <= 3; ++row) {
    std::fprintf(stderr, "[%s]", vpt::TrimmedRow(row).c_str());
  }
}

TEST_F(FilesTest, RunErrorGoesToTheLocalScreenOnANewLine) {
  // The half line leaves the cursor inside row 1, so the report has to start on row 2. In the
  // pattern a dot matches each backslash of the name.
  EXPECT_EXIT(
      {
        // Installed first, so it runs last: the report is drawn after the
        // other hooks, which may clear the screen.
        vp::program::AddExitHook(CopyScreen);
        vp::console::Init();
        vp::console::Write("half a line");
        RunError(FileNotFound, "C:\\RG\\DATA\\USERS.DAT");
      },
      ::testing::ExitedWithCode(2),
      "\\[half a line\\]\\[Runtime error 2: file not found: C:.RG.DATA.USERS.DAT\\]\\[\\]");
}

std::vector<std::string> ReadAllLines(const std::string &name) {
  std::vector<std::string> lines;
  TextReader r;
  EXPECT_TRUE(OpenText(r, name));
  // EXPECT_TRUE lets the function go on, so a failed open must leave here before the loop reads.
  if (r.Fd < 0) return lines;
  // The DOS programs' loop: repeat ReadLn until Eof.
  do {
    // Reading before the test for the end gives an empty file one empty line. The bound of 100
    // lines stops the loop should the end never be reported.
    vp::String line;
    ReadLine(r, line);
    lines.emplace_back(line.View());
  } while (!TextEof(r) && lines.size() < 100);
  CloseText(r);
  return lines;
}

TEST_F(FilesTest, TextLinesEndAtCrLfLfCrCrOrLf) {
  using Lines = std::vector<std::string>;
  // Two line-end bytes in a row make one end if they differ and two if they are the same: B LF LF
  // C gives B, an empty line and C, while A LF CR BB gives A and BB. With 4095 characters before
  // it, a pair has its first byte as the 4096th and its second past the buffer's end, and must
  // still count once.
  struct Case {
    const char *What;
    std::string Bytes;
    Lines Expected;
  } cases[] = {
      {"CR LF", "A\r\nBB\r\n", {"A", "BB"}},
      {"lone CR", "A\rBB\r", {"A", "BB"}},
      {"lone LF", "A\nBB\n", {"A", "BB"}},
      {"LF CR", "A\n\rBB\n\r\n\rC", {"A", "BB", "", "C"}},
      {"mixed ends and empty lines", "A\r\n\r\nB\n\nC\r\rD", {"A", "", "B", "", "C", "", "D"}},
      {"LF CR across the buffer's end",
       std::string(4095, 'y') + "\n\rZ",
       {std::string(255, 'y'), "Z"}},
      {"no end on the last line", "A\r\nB", {"A", "B"}},
      {"empty file", "", {""}},
      {"Ctrl-Z in the middle",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"Ctrl-Z after a line end", "A\r\n\x1a", {"A"}},
      {"bytes kept as they are",
       std::string("\x80\0\xff\t", 4) + "\r\n",
       {std::string("\x80\0\xff\t", 4)}},
      {"long line cut to 255",
       std::string(300, 'x') + "\r\nNEXT\r\n",
       {std::string(255, 'x'), "NEXT"}},
      {"CR LF across the buffer's end",
       std::string(4095, 'y') + "\r\nZ",
       {std::string(255, 'y'), "Z"}},
      // A Windows editor saves UTF-8 with a byte-order mark first.
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "CBVLEVEL=B\r\nX",
       {"CBVLEVEL=B", "X"}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {""}},
      {"a mark, then Ctrl-Z", "\xEF\xBB\xBF\x1a", {""}},
      {"a mark after the start is text",
       "A\r\n\xEF\xBB\xBF"
       "B",
       {"A", "\xEF\xBB\xBF"
             "B"}},
      {"half a mark is text",
       "\xEF\xBB"
       "A",
       {"\xEF\xBB"
        "A"}},
  };
  for (const Case &c : cases) {
    vpt::WriteFile(Dir + "/lines.txt", c.Bytes);
    EXPECT_EQ(ReadAllLines("C:\\LINES.TXT"), c.Expected) << c.What;
  }
}

TEST_F(FilesTest, BytesStopAtCtrlZ) {
  // The literal is split because C is a hex digit and would otherwise join the escape before it.
  vpt::WriteFile(Dir + "/show.ans", std::string("A\nB\x1a"
                                                "C",
                                                5));
  TextReader r;
  ASSERT_TRUE(OpenText(r, "C:\\SHOW.ANS"));
  std::string got;
  EXPECT_EQ(TextPeek(r), 'A');
  for (int c; (c = TextGet(r)) >= 0;)
    got += static_cast<char>(c);
  EXPECT_EQ(got, "A\nB");
  EXPECT_TRUE(TextEof(r));
  // Further tries at the end must not step over the Ctrl-Z to the C.
  EXPECT_EQ(TextPeek(r), -1);
  EXPECT_EQ(TextGet(r), -1);
  CloseText(r);
}

TEST_F(FilesTest, AppendLineCreatesThenAppendsExactBytes) {
  AppendLine("C:\\CALLED.TXT", "5551234");
  AppendLine("C:\\CALLED.TXT", "");
  AppendLine("c:/called.txt", "5559876"); // the file made above, not a new one
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "5551234\r\n\r\n5559876\r\n");
  EXPECT_FALSE(fs::exists(Dir + "/called.txt"));

  // What a DOS editor left: the line goes where a reader finds it.
  struct Case {
    // Ctrl-Zs at the end stay last: 999-9999 and a Ctrl-Z becomes the old text, a CR LF for its
    // missing line end, the new line, and the Ctrl-Z again. A file of one Ctrl-Z gets no line end
    // first, as there is no text to end.
    const char *What;
    std::string Before, After;
    // False where a Ctrl-Z inside the text stops the reader before the new line.
    bool Readable = true;
  } cases[] = {
      {"Ctrl-Z at the end", "555-0001\r\n\x1a", "555-0001\r\n5551234\r\n\x1a"},
      {"no final line end", "999-9999", "999-9999\r\n5551234\r\n"},
      {"neither", "999-9999\x1a", "999-9999\r\n5551234\r\n\x1a"},
      {"Ctrl-Z padding", "A\n\x1a\x1a\x1a", "A\n5551234\r\n\x1a\x1a\x1a"},
      // A Ctrl-Z inside a line (a logged text may hold one) is the line's.
      {"Ctrl-Z inside the last line", "A\x1a B\r\n", "A\x1a B\r\n5551234\r\n", false},
      {"only a Ctrl-Z", "\x1a", "5551234\r\n\x1a"},
      {"LF CR ends", "A\n\r", "A\n\r5551234\r\n"},
      {"a long text before the Ctrl-Z", std::string(5000, 'x') + "\x1a",
       std::string(5000, 'x') + "\r\n5551234\r\n\x1a"},
      {"more Ctrl-Z padding than is looked at", std::string(5000, 'x') + std::string(4096, '\x1a'),
       std::string(5000, 'x') + "\r\n5551234\r\n" + std::string(4096, '\x1a')},
      {"a long text without its line end", std::string(5000, 'x'),
       std::string(5000, 'x') + "\r\n5551234\r\n"},
  };
  for (const Case &c : cases) {
    vpt::WriteFile(Dir + "/CALLED.TXT", c.Before);
    AppendLine("C:\\CALLED.TXT", "5551234");
    EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), c.After) << c.What;
    if (c.Readable) {
      EXPECT_EQ(ReadAllLines("C:\\CALLED.TXT").back(), "5551234") << c.What;
    }
  }

  // The existing file is found in spite of the different capitals and emptied, not made again
  // beside it.
  CreateText("C:\\Called.Txt");
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "");
  AppendLine("C:\\CALLED.TXT", "x");
  EXPECT_EQ(vpt::ReadFile(Dir + "/CALLED.TXT"), "x\r\n");
}

// A display file in blocks: the bytes up to the first Ctrl-Z whatever the
// block size, also after a peek has filled the reader's own buffer, and
// with the Ctrl-Z past the first read of the file.
// A display file read in blocks loses its byte-order mark too, peeked
// at first or not.
TEST_F(FilesTest, BlocksSkipAByteOrderMark) {
  std::string art = "\x1b[2J" + std::string(9000, '\xDB');
  for (bool peek : {false, true}) {
    vpt::WriteFile(Dir + "/show.ans", "\xEF\xBB\xBF" + art);
    TextReader r;
    ASSERT_TRUE(OpenText(r, "C:\\SHOW.ANS"));
    if (peek) {
      // The peek has already passed the mark; the blocks must then begin with this same escape
      // byte and lose nothing.
      EXPECT_EQ(TextPeek(r), '\x1b');
    }
    unsigned char block[1000];
    std::string got;
    for (std::size_t n; (n = ReadTextBlock(r, block, sizeof block)) > 0;)
      got.append(reinterpret_cast<const char *>(block), n);
    EXPECT_EQ(got, art) << (peek ? "after a peek" : "blocks only");
    CloseText(r);
  }
}

TEST_F(FilesTest, BlocksStopAtCtrlZ) {
  std::string big;
  for (int i = 0; big.size() < 100000; ++i)
    big += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char *What;
    std::string File;
    std::size_t Block;
    bool Peek;
    std::size_t Shown; // bytes before the first Ctrl-Z
  };
  // With 70001 bytes of text and blocks of 65536, the Ctrl-Z lies 4465 bytes past the first full
  // block, and the text after it must not show up.
  const Case cases[] = {
      {"small blocks",
       std::string("A\nB\x1a"
                   "C",
                   5),
       2, false, 3},
      {"after a peek",
       std::string("A\nB\x1a"
                   "C",
                   5),
       64, true, 3},
      {"no Ctrl-Z", big, 4096, false, big.size()},
      {"Ctrl-Z past the first read", big.substr(0, 70001) + "\x1a" + big, 65536, true, 70001},
      {"Ctrl-Z first", "\x1a" + big, 65536, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    vpt::WriteFile(Dir + "/show.ans", c.File);
    TextReader r;
    ASSERT_TRUE(OpenText(r, "C:\\SHOW.ANS"));
    if (c.Peek) {
      EXPECT_EQ(TextPeek(r), c.File[0]);
    }
    std::vector<unsigned char> block(c.Block);
    std::string got;
    for (std::size_t n; (n = ReadTextBlock(r, block.data(), block.size())) > 0;)
      got.append(reinterpret_cast<const char *>(block.data()), n);
    EXPECT_EQ(got, c.File.substr(0, c.Shown));
    // Once at the end, a further call must go on giving 0 and not the bytes behind the Ctrl-Z.
    EXPECT_EQ(ReadTextBlock(r, block.data(), block.size()), 0u);
    CloseText(r);
  }
}

} // namespace

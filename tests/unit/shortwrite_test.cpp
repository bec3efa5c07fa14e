// A write that a full disk cuts short: the program ends with error 101 and
// leaves no part of the record or line it was writing.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "tests/support/pty.h"

namespace {

using namespace vp::dos;

struct Case {
  const char *Name;
  const char *File;       // under drive C:
  std::string Before;     // the file's bytes before the write
  long long Limit;        // RLIMIT_FSIZE: the write crosses it
  void (*Write)();        // ends the program
  std::string After = ""; // the file's bytes after; empty: as before
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.Name;
}

constexpr unsigned Size = 8;

void WriteRecordX(long n) {
  RecordFile f;
  if (!OpenRecords(f, "C:\\DATA.DAT", Size, Access::ReadWrite)) std::exit(2);
  char x[Size];
  std::memset(x, 'X', sizeof x);
  WriteRecord(f, n, x);
  std::exit(0);
}

// Three records appended in one write after the file's records.
void AppendThreeX() {
  RecordFile f;
  if (!OpenRecords(f, "C:\\DATA.DAT", Size, Access::ReadWrite)) std::exit(2);
  char x[3 * Size];
  std::memset(x, 'X', sizeof x);
  AppendRecords(f, x, 3);
  std::exit(0);
}

// The first two bytes of records 1 to 3 changed to XX and written back
// with all between them in one write, as NAMESYNC writes its names.
void RewriteThreeFields() {
  RecordFile f;
  if (!OpenRecords(f, "C:\\DATA.DAT", Size, Access::ReadWrite)) std::exit(2);
  char records[3 * Size], old[3][2];
  ReadRecordsUpTo(f, 1, 3, 2, records);
  for (int i = 0; i < 3; ++i) {
    std::memcpy(old[i], records + i * Size, 2);
    std::memset(records + i * Size, 'X', 2);
  }
  RewriteFields(f, 1, 3, records, 0, 2, old);
  std::exit(0);
}

class ShortWrite : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    Dir = vpt::TempDir("shortwrite");
    setenv("VERIPORT_DRIVE_C", Dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VERIPORT_DRIVE_C");
    std::filesystem::remove_all(Dir);
  }
  std::string Dir;
};

TEST_P(ShortWrite, LeavesTheFileAsItWas) {
  const Case &c = GetParam();
  std::string path = Dir + "/" + c.File;
  vpt::WriteFile(path, c.Before);
  EXPECT_EXIT(
      {
        vp::program::InstallSignalHandlers(); // a write past the limit fails instead of killing
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(c.Limit);
        setrlimit(RLIMIT_FSIZE, &lim);
        c.Write();
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(vpt::ReadFile(path), c.After.empty() ? c.Before : c.After);
}

const std::string Records = "aaaaaaaabbbbbbbbccccccccdddddddd";

INSTANTIATE_TEST_SUITE_P(
    CutShort, ShortWrite,
    ::testing::Values(
        // The limit inside record 2: its first three bytes went in.
        Case{"RecordInPlace", "DATA.DAT", Records, 2 * Size + 3, [] { WriteRecordX(2); }},
        // Record 4 would extend the file; half of it went in.
        Case{"RecordAtTheEnd", "DATA.DAT", Records, 4 * Size + 4, [] { WriteRecordX(4); }},
        // The fields of records 1 and 2 went in, and the first byte of 3's.
        Case{"FieldsOfThreeRecords", "DATA.DAT", Records, 3 * Size + 1, RewriteThreeFields},
        // Half a line would run into the next line appended.
        Case{"Line", "LOG.TXT", "first line\r\n", 12 + 6,
             [] {
               AppendLine("C:\\LOG.TXT", "second line");
               std::exit(0);
             }},
        // A torn last record is written over, but put back when not even
        // the first new record fits.
        Case{"AppendedNoneWhole", "DATA.DAT", Records + "ab", 4 * Size + 5, AppendThreeX},
        // The records that fit whole stay; the rest of the write goes.
        Case{"AppendedTwoWhole", "DATA.DAT", Records + "ab", 6 * Size + 5, AppendThreeX,
             Records + std::string(2 * Size, 'X')},
        // The line goes before the Ctrl-Z: the Ctrl-Z is put back.
        Case{"LineBeforeCtrlZ", "LOG.TXT", "first line\r\n\x1a", 13 + 6,
             [] {
               AppendLine("C:\\LOG.TXT", "second line");
               std::exit(0);
             }},
        // Only the line end that goes first fits.
        Case{"LineAfterAMissingLineEnd", "LOG.TXT", "first line", 10 + 2,
             [] {
               AppendLine("C:\\LOG.TXT", "second line");
               std::exit(0);
             }}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace

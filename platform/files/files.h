// Files as the DOS programs knew them, on Linux.
//
// Names may be DOS paths (C:\RG\DATA\USERS.DAT) or Linux paths; both
// separators work. A drive letter X: is the directory named by the
// environment variable VERIPORT_DRIVE_X. Every component that exists is
// found without regard to letter case, because a copy of a DOS BBS on
// Linux may sit in small letters; a created file takes its name as given.
//
// Every open reports failure to its caller; the operations on an open file
// end the program with a run-time error (RunError) when they fail, because
// nothing in the system can go on after a short read or a failed write.
#ifndef VERIPORT_PLATFORM_FILES_H
#define VERIPORT_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/os/ownedfd.h"

namespace vp::dos {

// DOS error numbers used as run-time error codes and exit codes.
enum ErrorCode : int {
  FileNotFound = 2,
  PathNotFound = 3,
  AccessDenied = 5,
  ReadPastEnd = 100,
  LockViolation = 33, // another program kept its lock too long
  WriteFailed = 101,
  FileNotOpen = 103, // an operation on a file that an open never reached
  InvalidNumber = 106,
};

// Maps a DOS or Linux name to a Linux path. Existing components are matched
// without regard to case; the last component, when it does not exist, is
// kept as given (so it can be created). Returns false and sets *error
// (PathNotFound for an unmapped drive or a missing directory) on failure;
// *detail then says what to fix (the variable to set, for a drive).
bool MapPath(std::string_view name, std::string &out, int *error, std::string *detail = nullptr);
// True when `name` maps to an existing entry of any kind.
bool FileExists(std::string_view name);
// "VERIPORT_DRIVE_X" when `name` starts with the drive letter X (either
// case); empty for a name without a drive.
std::string DriveVariable(std::string_view name);

// One line on the local screen, "Runtime error N: what: NAME", then Halt(N).
[[noreturn]] void RunError(int code, std::string_view name);
// The short words for a code ("file not found", ...).
const char *ErrorText(int code);
// DOS error number for an errno value of a failed open.
int ErrorFromErrno(int err);

// Opens the Linux path `path` with `flags` when it is a regular file (or,
// with O_CREAT, none yet): a FIFO, a device or a directory is AccessDenied,
// and the open never waits. With `devices` a character device is taken
// too, without waiting on its writes: lines appended to /dev/null are
// thrown away. None (-1) with *error set when it fails.
OwnedFd OpenRegular(const std::string &path, int flags, int *error, bool devices = false);

// ---- Record files ----

enum class Access { Read, ReadWrite };

struct RecordFile {
  OwnedFd Fd;
  unsigned RecordSize = 0;
  std::string Name; // as the program named it, for error reports
};

// Opens an existing file for records of `size` bytes. False (and *error set
// when given) when it cannot be opened.
bool OpenRecords(RecordFile &f, std::string_view name, unsigned size, Access access,
                 int *error = nullptr);
// Creates the file empty (truncating one that exists) and opens it
// read-write.
bool CreateRecords(RecordFile &f, std::string_view name, unsigned size, int *error = nullptr);
// Opens a file the program cannot go on without, or ends with the
// run-time error of the failed open.
void OpenRecordsOrFail(RecordFile &f, std::string_view name, unsigned size, Access access);
void CloseRecords(RecordFile &f);
// Whole records in the file (its size divided by the record size).
long RecordCount(const RecordFile &f);

// Lock of one record's byte range, advisory (fcntl), between our programs
// on several nodes. Waits until the lock is granted.
enum class Lock { None, Shared, Exclusive };
void LockRecord(RecordFile &f, long n, Lock kind);
void UnlockRecord(RecordFile &f, long n);
// The lock of `count` records from record n on, taken only when no other
// program holds any of them: false (nothing waited for) when one does.
bool TryLockRecords(RecordFile &f, long n, long count, Lock kind);
void UnlockRecords(RecordFile &f, long n, long count);

// Reads or writes record n whole, with one system call, holding a shared
// (read) or exclusive (write) lock of its range unless `lock` says None
// (the caller already holds one). A short read is run-time error 100, a
// failed write error 101.
void ReadRecord(RecordFile &f, long n, void *buffer, Lock lock = Lock::Shared);
void WriteRecord(RecordFile &f, long n, const void *buffer, Lock lock = Lock::Exclusive);
// Reads `count` records from record n on with one system call, under one
// lock of their whole range: a scan of the file without a call per record.
void ReadRecords(RecordFile &f, long n, long count, void *buffer, Lock lock = Lock::Shared);
// Writes record n back while the caller holds its lock and has just read
// it into `old` (what a write cut short is undone with): no second read.
void RewriteRecord(RecordFile &f, long n, const void *buffer, const void *old);
// Reads records n to n+count-1 with one system call, of the last only its
// first `lastBytes`, while the caller holds their lock.
void ReadRecordsUpTo(RecordFile &f, long n, long count, unsigned lastBytes, void *buffer);
// Writes back the `width` bytes at `at` of records n to n+count-1 (in
// `buffer` from record n on), and all that lies between them, with one
// system call, while the caller holds their lock and has just read them;
// `oldFields` holds those fields as read, `width` bytes a record. A write
// cut short is undone with them (put back into `buffer` for it), then
// run-time error 101.
void RewriteFields(RecordFile &f, long n, long count, void *buffer, unsigned at, unsigned width,
                   const void *oldFields);
// Appends `count` records with one write after the last whole record (a
// torn last record is written over), found and written under one
// exclusive lock of the file's end, so that appenders running at once
// keep every record. A write cut short keeps the records that went in
// whole (or the file as it was) and is run-time error 101.
void AppendRecords(RecordFile &f, const void *records, long count);

// ---- Text files ----
//
// Lines end with CR LF, LF CR, a lone CR, or a lone LF. A Ctrl-Z (26) ends the
// file. A UTF-8 byte-order mark at its start is skipped. A line keeps at
// most 255 characters; the rest of a longer one is skipped.

struct TextReader {
  OwnedFd Fd;
  std::string Name;
  unsigned char Buffer[32768];
  std::size_t Pos = 0, Fill = 0;
  bool Ended = false;   // physical end or Ctrl-Z reached
  bool AtStart = false; // nothing read yet: a byte-order mark may come
};

// A regular file only, as every open here: a FIFO, a device or a directory
// cannot be opened (AccessDenied), and the open never waits.
bool OpenText(TextReader &r, std::string_view name, int *error = nullptr);
// Opens a text the program cannot go on without, or ends with the
// run-time error of the failed open.
void OpenTextOrFail(TextReader &r, std::string_view name);
void CloseText(TextReader &r);
// Next byte without taking it, or -1 at the end.
int TextPeek(TextReader &r);
// True at the physical end of the file or at a Ctrl-Z; a byte in the
// buffer that is not a Ctrl-Z answers without a call.
inline bool TextEof(TextReader &r) {
  if (r.Pos < r.Fill && r.Buffer[r.Pos] != 26) return false;
  return TextPeek(r) < 0;
}
// Takes the next byte, or -1 at the end.
int TextGet(TextReader &r);
// Takes up to `size` bytes of the text into `buffer` (up to a Ctrl-Z, not
// taking it), reading straight from the file once the reader's own buffer
// is used up; 0 at the end.
std::size_t ReadTextBlock(TextReader &r, unsigned char *buffer, std::size_t size);
// Reads the rest of the current line into `line` (cut at 255) and moves
// past its line end.
void ReadLine(TextReader &r, String &line);
// The same line without a copy where it lies whole in the reader's buffer;
// else it is read into `spill`. Valid until the next read of `r`.
std::string_view NextLine(TextReader &r, String &spill);

// Appends `line` and CR LF to the file, creating it when it does not exist;
// opened and closed for this one line, so the line is on disk on return.
// The line is readable where a DOS file ends: it goes before a Ctrl-Z that
// ends the text (kept after it), after a line end written first when the
// last line has none.
void AppendLine(std::string_view name, std::string_view line);
// Creates the file empty, replacing one that exists.
void CreateText(std::string_view name);

// A text file that this program created and alone appends to, a line at a
// time: opened once for appending, each line one write, on disk when the
// write returns (whatever ends the program next), with no look at the end
// (it is the one this program left, after a whole line).
struct OwnText {
  OwnedFd Fd;
  std::string Name; // as the program named it, for error reports
};
void CreateOwnText(OwnText &t, std::string_view name);
void AppendOwnLine(OwnText &t, std::string_view line);
void CloseOwnText(OwnText &t);

// A display file goes through a TextReader too: ReadTextBlock until 0,
// with Ctrl-Z as the end.

} // namespace vp::dos

#endif

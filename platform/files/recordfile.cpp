// Files of fixed-size records, shared between nodes under byte-range locks.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/check.h"
#include "platform/files/filelock.h"
#include "platform/files/files.h"

namespace vp::dos {

namespace {

bool Fail(int *error, int code) {
  if (error) *error = code;
  return false;
}

bool OpenWith(RecordFile &f, std::string_view name, unsigned size, int flags, int *error) {
  std::string path;
  int code = 0;
  if (!MapPath(name, path, &code)) return Fail(error, code);
  // A directory opens read-only on Linux; DOS refused it.
  OwnedFd fd = OpenRegular(path, flags, &code);
  if (fd < 0) return Fail(error, code);
  f.Fd = std::move(fd);
  f.RecordSize = size;
  f.Name.assign(name);
  return true;
}

off_t Offset(const RecordFile &f, long n) {
  return static_cast<off_t>(n) * static_cast<off_t>(f.RecordSize);
}

void SetLock(RecordFile &f, long n, short type, long count = 1) {
  if (!LockRange(f.Fd, type, Offset(f, n), Offset(f, count), f.Name))
    RunError(AccessDenied, f.Name);
}

void RequireOpen(const RecordFile &f) {
  if (f.Fd < 0) RunError(FileNotOpen, f.Name);
}

// Larger than any record of the system that is ever written.
constexpr std::size_t MaxUndoRecord = 16384;

// Puts back the `had` bytes the record held before a write of which only
// `put` bytes went in, and cuts off what the write added past the old end;
// still under the record's lock, so no reader sees the torn state.
void UndoShortWrite(RecordFile &f, long n, const unsigned char *old, ssize_t had, ssize_t put) {
  ssize_t back = put < had ? put : had;
  if (back > 0) (void)!::pwrite(f.Fd, old, static_cast<std::size_t>(back), Offset(f, n));
  if (put > had) (void)!::ftruncate(f.Fd, Offset(f, n) + had);
}

} // namespace

bool OpenRecords(RecordFile &f, std::string_view name, unsigned size, Access access, int *error) {
  return OpenWith(f, name, size, access == Access::Read ? O_RDONLY : O_RDWR, error);
}

bool CreateRecords(RecordFile &f, std::string_view name, unsigned size, int *error) {
  return OpenWith(f, name, size, O_RDWR | O_CREAT | O_TRUNC, error);
}

void OpenRecordsOrFail(RecordFile &f, std::string_view name, unsigned size, Access access) {
  int error = FileNotFound;
  if (!OpenRecords(f, name, size, access, &error)) RunError(error, name);
}

void CloseRecords(RecordFile &f) {
  f.Fd.Reset();
}

long RecordCount(const RecordFile &f) {
  RequireOpen(f);
  struct stat st;
  if (::fstat(f.Fd, &st) != 0) RunError(AccessDenied, f.Name);
  if (f.RecordSize == 0) return 0;
  return static_cast<long>(st.st_size / static_cast<off_t>(f.RecordSize));
}

void LockRecord(RecordFile &f, long n, Lock kind) {
  RequireOpen(f);
  if (kind == Lock::None) return;
  SetLock(f, n, kind == Lock::Shared ? F_RDLCK : F_WRLCK);
}

void UnlockRecord(RecordFile &f, long n) {
  RequireOpen(f);
  SetLock(f, n, F_UNLCK);
}

bool TryLockRecords(RecordFile &f, long n, long count, Lock kind) {
  RequireOpen(f);
  if (kind == Lock::None) return true;
  int got =
      TryLockRange(f.Fd, kind == Lock::Shared ? F_RDLCK : F_WRLCK, Offset(f, n), Offset(f, count));
  if (got < 0) RunError(AccessDenied, f.Name);
  return got > 0;
}

void UnlockRecords(RecordFile &f, long n, long count) {
  RequireOpen(f);
  SetLock(f, n, F_UNLCK, count);
}

void ReadRecord(RecordFile &f, long n, void *buffer, Lock lock) {
  ReadRecords(f, n, 1, buffer, lock);
}

namespace {

// Reads `want` bytes from record n on with one call; the run-time error it
// calls for, 0 for none.
int ReadFrom(RecordFile &f, long n, void *buffer, std::size_t want) {
  ssize_t got;
  do
    got = ::pread(f.Fd, buffer, want, Offset(f, n));
  while (got < 0 && errno == EINTR);
  if (got < 0) return ErrorFromErrno(errno);
  return static_cast<std::size_t>(got) == want ? 0 : ReadPastEnd;
}

} // namespace

void ReadRecords(RecordFile &f, long n, long count, void *buffer, Lock lock) {
  RequireOpen(f);
  if (lock != Lock::None) SetLock(f, n, lock == Lock::Shared ? F_RDLCK : F_WRLCK, count);
  int error = ReadFrom(f, n, buffer, static_cast<std::size_t>(Offset(f, count)));
  if (lock != Lock::None) SetLock(f, n, F_UNLCK, count);
  if (error) RunError(error, f.Name);
}

namespace {

// Writes record n, whose old bytes (`had` of them, -1: unknown) are in
// `old`, with the lock already held; a write cut short is undone. The
// run-time error it calls for, 0 for none.
int PutRecord(RecordFile &f, long n, const void *buffer, const unsigned char *old, ssize_t had) {
  ssize_t put;
  do
    put = ::pwrite(f.Fd, buffer, f.RecordSize, Offset(f, n));
  while (put < 0 && errno == EINTR);
  int err = errno;
  if (put > 0 && static_cast<std::size_t>(put) < f.RecordSize && had >= 0)
    UndoShortWrite(f, n, old, had, put);
  if (put < 0 && err == EBADF) return AccessDenied; // opened for reading
  if (put < 0 || static_cast<std::size_t>(put) != f.RecordSize) return WriteFailed;
  return 0;
}

} // namespace

void WriteRecord(RecordFile &f, long n, const void *buffer, Lock lock) {
  LockRecord(f, n, lock);
  // What the record held before, to undo a write that a full disk or a file
  // size limit cuts short: a half-new record would be read as a whole one.
  static unsigned char old[MaxUndoRecord];
  ssize_t had = -1;
  if (f.RecordSize <= sizeof old) {
    do
      had = ::pread(f.Fd, old, f.RecordSize, Offset(f, n));
    while (had < 0 && errno == EINTR);
  }
  int error = PutRecord(f, n, buffer, old, had);
  if (lock != Lock::None) UnlockRecord(f, n);
  if (error) RunError(error, f.Name);
}

void RewriteRecord(RecordFile &f, long n, const void *buffer, const void *old) {
  int error = PutRecord(f, n, buffer, static_cast<const unsigned char *>(old),
                        static_cast<ssize_t>(f.RecordSize));
  if (error) RunError(error, f.Name);
}

void ReadRecordsUpTo(RecordFile &f, long n, long count, unsigned lastBytes, void *buffer) {
  RequireOpen(f);
  VP_CHECK(count > 0 && lastBytes <= f.RecordSize);
  int error = ReadFrom(f, n, buffer, static_cast<std::size_t>(Offset(f, count - 1)) + lastBytes);
  if (error) RunError(error, f.Name);
}

void RewriteFields(RecordFile &f, long n, long count, void *buffer, unsigned at, unsigned width,
                   const void *oldFields) {
  RequireOpen(f);
  VP_CHECK(count > 0 && at + width <= f.RecordSize);
  auto *bytes = static_cast<unsigned char *>(buffer) + at;
  std::size_t want = static_cast<std::size_t>(Offset(f, count - 1)) + width;
  ssize_t put;
  do
    put = ::pwrite(f.Fd, bytes, want, Offset(f, n) + at);
  while (put < 0 && errno == EINTR);
  int err = errno;
  if (put > 0 && static_cast<std::size_t>(put) < want) {
    // The fields as they were, over what went in: a half-new record
    // would be read as a whole one.
    const auto *old = static_cast<const unsigned char *>(oldFields);
    for (long i = 0; i < count; ++i)
      std::memcpy(bytes + Offset(f, i), old + static_cast<std::size_t>(i) * width, width);
    (void)!::pwrite(f.Fd, bytes, static_cast<std::size_t>(put), Offset(f, n) + at);
  }
  if (put < 0 && err == EBADF) RunError(AccessDenied, f.Name);
  if (put < 0 || static_cast<std::size_t>(put) != want) RunError(WriteFailed, f.Name);
}

void AppendRecords(RecordFile &f, const void *records, long count) {
  RequireOpen(f);
  if (count <= 0) return;
  // The end is found under an exclusive lock from the last whole record to
  // past the end, which every appender's lock overlaps: two appenders never
  // pick the same place, and a reader of the records being written waits.
  off_t start;
  for (;;) {
    off_t guess = Offset(f, RecordCount(f));
    if (!LockRange(f.Fd, F_WRLCK, guess, 0, f.Name)) RunError(AccessDenied, f.Name);
    start = Offset(f, RecordCount(f));
    if (start >= guess) break;
    // Cut back below the lock meanwhile (another appender's undo).
    LockRange(f.Fd, F_UNLCK, guess, 0, f.Name);
  }
  // A torn last record is written over, as a single append would; its
  // bytes are kept to put back if nothing whole goes in.
  struct stat st;
  off_t size = ::fstat(f.Fd, &st) == 0 ? st.st_size : start;
  unsigned char torn[MaxUndoRecord];
  ssize_t had = 0;
  if (size > start && size - start <= static_cast<off_t>(sizeof torn))
    had = ::pread(f.Fd, torn, static_cast<std::size_t>(size - start), start);
  std::size_t want = static_cast<std::size_t>(Offset(f, count));
  ssize_t put;
  do
    put = ::pwrite(f.Fd, records, want, start);
  while (put < 0 && errno == EINTR);
  int err = errno;
  if (put > 0 && static_cast<std::size_t>(put) < want) {
    // Only the records that went in whole stay.
    off_t whole = put / static_cast<ssize_t>(f.RecordSize) * static_cast<off_t>(f.RecordSize);
    if (whole == 0 && had > 0) (void)!::pwrite(f.Fd, torn, static_cast<std::size_t>(had), start);
    (void)!::ftruncate(f.Fd, start + (whole > 0 ? whole : (had > 0 ? had : 0)));
  }
  LockRange(f.Fd, F_UNLCK, start, 0, f.Name);
  if (put < 0 && err == EBADF) RunError(AccessDenied, f.Name);
  if (put < 0 || static_cast<std::size_t>(put) != want) RunError(WriteFailed, f.Name);
}

} // namespace vp::dos

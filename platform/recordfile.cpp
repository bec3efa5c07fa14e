// Files of fixed-size records, shared between nodes under byte-range locks.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filelock.h"
#include "platform/files.h"

namespace vp::dos {

namespace {

constexpr int FileNotOpen = 103;

bool Fail(int *error, int code) {
  if (error) *error = code;
  return false;
}

bool OpenWith(RecordFile &f, std::string_view name, unsigned size, int flags, int *error) {
  std::string path;
  int code = 0;
  if (!MapPath(name, path, &code)) return Fail(error, code);
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, ErrorFromErrno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory opens read-only on Linux; DOS refused it.
    ::close(fd);
    return Fail(error, AccessDenied);
  }
  f.Fd = fd;
  f.RecordSize = size;
  f.Name.assign(name);
  return true;
}

off_t Offset(const RecordFile &f, long n) {
  return static_cast<off_t>(n) * static_cast<off_t>(f.RecordSize);
}

void SetLock(RecordFile &f, long n, short type, long count = 1) {
  if (!LockRange(f.Fd, type, Offset(f, n), Offset(f, count))) RunError(AccessDenied, f.Name);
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

void CloseRecords(RecordFile &f) {
  if (f.Fd >= 0) ::close(f.Fd);
  f.Fd = -1;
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

void ReadRecord(RecordFile &f, long n, void *buffer, Lock lock) {
  ReadRecords(f, n, 1, buffer, lock);
}

void ReadRecords(RecordFile &f, long n, long count, void *buffer, Lock lock) {
  RequireOpen(f);
  if (lock != Lock::None) SetLock(f, n, lock == Lock::Shared ? F_RDLCK : F_WRLCK, count);
  std::size_t want = static_cast<std::size_t>(Offset(f, count));
  ssize_t got;
  do
    got = ::pread(f.Fd, buffer, want, Offset(f, n));
  while (got < 0 && errno == EINTR);
  int err = errno;
  if (lock != Lock::None) SetLock(f, n, F_UNLCK, count);
  if (got < 0) RunError(ErrorFromErrno(err), f.Name);
  if (static_cast<std::size_t>(got) != want) RunError(ReadPastEnd, f.Name);
}

void WriteRecord(RecordFile &f, long n, const void *buffer, Lock lock) {
  LockRecord(f, n, lock);
  // What the record held before, to undo a write that a full disk or a file
  // size limit cuts short: a half-new record would be read as a whole one.
  unsigned char old[MaxUndoRecord];
  ssize_t had = -1;
  if (f.RecordSize <= sizeof old) {
    do
      had = ::pread(f.Fd, old, f.RecordSize, Offset(f, n));
    while (had < 0 && errno == EINTR);
  }
  ssize_t put;
  do
    put = ::pwrite(f.Fd, buffer, f.RecordSize, Offset(f, n));
  while (put < 0 && errno == EINTR);
  int err = errno;
  if (put > 0 && static_cast<std::size_t>(put) < f.RecordSize && had >= 0)
    UndoShortWrite(f, n, old, had, put);
  if (lock != Lock::None) UnlockRecord(f, n);
  if (put < 0 && err == EBADF) RunError(AccessDenied, f.Name); // opened for reading
  if (put < 0 || static_cast<std::size_t>(put) != f.RecordSize) RunError(WriteFailed, f.Name);
}

} // namespace vp::dos

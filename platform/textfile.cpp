// Text files: lines read through a buffer, lines appended whole.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filelock.h"
#include "platform/files.h"

namespace vp::dos {

namespace {

constexpr int CtrlZ = 26;
constexpr int FileNotOpen = 103;

int OpenPath(std::string_view name, int flags, int *error) {
  std::string path;
  if (!MapPath(name, path, error)) return -1;
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return -1;
  }
  return fd;
}

// Makes the next byte available; false at the physical end.
bool Fill(TextReader &r) {
  if (r.Pos < r.Fill) return true;
  if (r.Ended) return false;
  if (r.Fd < 0) RunError(FileNotOpen, r.Name);
  ssize_t got;
  do
    got = ::read(r.Fd, r.Buffer, sizeof r.Buffer);
  while (got < 0 && errno == EINTR);
  if (got < 0) RunError(ErrorFromErrno(errno), r.Name);
  r.Pos = 0;
  r.Fill = static_cast<std::size_t>(got);
  if (got == 0) r.Ended = true;
  return got > 0;
}

} // namespace

bool OpenText(TextReader &r, std::string_view name, int *error) {
  int code = 0;
  int fd = OpenPath(name, O_RDONLY, &code);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      code = AccessDenied;
    }
  }
  if (fd < 0) {
    if (error) *error = code;
    return false;
  }
  r.Fd = fd;
  r.Name.assign(name);
  r.Pos = r.Fill = 0;
  r.Ended = false;
  return true;
}

void CloseText(TextReader &r) {
  if (r.Fd >= 0) ::close(r.Fd);
  r.Fd = -1;
}

int TextPeek(TextReader &r) {
  if (!Fill(r)) return -1;
  int c = r.Buffer[r.Pos];
  if (c == CtrlZ) {
    // Nothing after a Ctrl-Z belongs to the text.
    r.Ended = true;
    r.Pos = r.Fill;
    return -1;
  }
  return c;
}

bool TextEof(TextReader &r) {
  return TextPeek(r) < 0;
}

int TextGet(TextReader &r) {
  int c = TextPeek(r);
  if (c >= 0) ++r.Pos;
  return c;
}

void ReadLine(TextReader &r, String &line) {
  line.Clear();
  for (;;) {
    int c = TextGet(r);
    if (c < 0) return;
    if (c == '\r') {
      if (TextPeek(r) == '\n') ++r.Pos;
      return;
    }
    if (c == '\n') return;
    line.Append(static_cast<char>(c)); // past 255 characters nothing is kept
  }
}

void AppendLine(std::string_view name, std::string_view line) {
  int code = 0;
  int fd = OpenPath(name, O_WRONLY | O_APPEND | O_CREAT, &code);
  if (fd < 0) RunError(code, name);
  // One write, so lines appended by several nodes never mix; and the file
  // locked meanwhile, so that a line cut short by a full disk can be taken
  // out again without touching a line another node appended after it
  // (released by the close; without locks the line still goes in whole).
  LockRange(fd, F_WRLCK, 0, 0);
  struct stat st;
  off_t start = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  std::string bytes(line);
  bytes += "\r\n";
  ssize_t put;
  do
    put = ::write(fd, bytes.data(), bytes.size());
  while (put < 0 && errno == EINTR);
  bool ok = put == static_cast<ssize_t>(bytes.size());
  // Half a line would run into the next node's line.
  if (put > 0 && !ok && start >= 0) (void)!::ftruncate(fd, start);
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  if (!ok) RunError(WriteFailed, name);
}

void CreateText(std::string_view name) {
  int code = 0;
  int fd = OpenPath(name, O_WRONLY | O_CREAT | O_TRUNC, &code);
  if (fd < 0) RunError(code, name);
  ::close(fd);
}

} // namespace vp::dos

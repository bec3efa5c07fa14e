// Text files: lines read through a buffer, lines appended whole.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/files/filelock.h"
#include "platform/files/files.h"

namespace vp::dos {

namespace {

constexpr int CtrlZ = 26;

OwnedFd OpenPath(std::string_view name, int flags, int *error, bool devices = false) {
  std::string path;
  if (!MapPath(name, path, error)) return OwnedFd();
  return OpenRegular(path, flags, error, devices);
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
  if (r.AtStart) {
    // A Windows editor's UTF-8 byte-order mark is no part of the text.
    r.AtStart = false;
    if (r.Fill >= 3 && std::memcmp(r.Buffer, "\xEF\xBB\xBF", 3) == 0) r.Pos = 3;
    if (r.Pos == r.Fill && got > 0) return Fill(r);
  }
  return got > 0;
}

} // namespace

bool OpenText(TextReader &r, std::string_view name, int *error) {
  int code = 0;
  OwnedFd fd = OpenPath(name, O_RDONLY, &code);
  if (fd < 0) {
    if (error) *error = code;
    return false;
  }
  r.Fd = std::move(fd);
  r.Name.assign(name);
  r.Pos = r.Fill = 0;
  r.Ended = false;
  r.AtStart = true;
  return true;
}

void OpenTextOrFail(TextReader &r, std::string_view name) {
  int error = FileNotFound;
  if (!OpenText(r, name, &error)) RunError(error, name);
}

void CloseText(TextReader &r) {
  r.Fd.Reset();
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

int TextGet(TextReader &r) {
  int c = TextPeek(r);
  if (c >= 0) ++r.Pos;
  return c;
}

std::size_t ReadTextBlock(TextReader &r, unsigned char *buffer, std::size_t size) {
  if (size == 0 || (r.AtStart && !Fill(r)) || r.Ended) return 0;
  std::size_t got = 0;
  if (r.Pos < r.Fill) {
    got = r.Fill - r.Pos < size ? r.Fill - r.Pos : size;
    std::memcpy(buffer, r.Buffer + r.Pos, got);
    r.Pos += got;
  } else {
    if (r.Fd < 0) RunError(FileNotOpen, r.Name);
    ssize_t n;
    do
      n = ::read(r.Fd, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) RunError(ErrorFromErrno(errno), r.Name);
    if (n == 0) r.Ended = true;
    got = static_cast<std::size_t>(n);
  }
  if (const void *z = std::memchr(buffer, CtrlZ, got)) {
    // Nothing after a Ctrl-Z belongs to the text.
    got = static_cast<std::size_t>(static_cast<const unsigned char *>(z) - buffer);
    r.Ended = true;
    r.Pos = r.Fill;
  }
  return got;
}

namespace {

bool EndsRun(unsigned char c) {
  return c == '\r' || c == '\n' || c == CtrlZ;
}

// The first CR, LF or Ctrl-Z from `p` on, or `end`: eight bytes at a time,
// looking closer only where one of them is below 27.
const unsigned char *RunEnd(const unsigned char *p, const unsigned char *end) {
  constexpr std::uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // The lowest byte flagged is the first below 27 (a borrow only runs up).
    std::uint64_t low = (x - Ones * 27) & ~x & Highs;
    if (low == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(low) / 8;
    if (EndsRun(*p)) return p;
    ++p;
  }
  while (p < end && !EndsRun(*p))
    ++p;
  return p;
}

} // namespace

void ReadLine(TextReader &r, String &line) {
  line.Clear();
  for (;;) {
    if (!Fill(r)) return;
    // The run up to the next line end or Ctrl-Z goes in one piece.
    const unsigned char *from = r.Buffer + r.Pos, *end = r.Buffer + r.Fill;
    const unsigned char *p = RunEnd(from, end);
    line.Append(std::string_view(reinterpret_cast<const char *>(from),
                                 static_cast<std::size_t>(p - from))); // past 255 nothing is kept
    r.Pos += static_cast<std::size_t>(p - from);
    if (p == end) continue;
    if (*p == CtrlZ) {
      TextPeek(r); // ends the text
      return;
    }
    // CR LF and LF CR are one line end each, as a lone CR or LF is.
    unsigned char pair = *p == '\r' ? '\n' : '\r';
    ++r.Pos;
    if (p + 1 < end ? p[1] == pair : TextPeek(r) == pair) ++r.Pos;
    return;
  }
}

std::string_view NextLine(TextReader &r, String &spill) {
  if (Fill(r)) {
    const unsigned char *from = r.Buffer + r.Pos, *end = r.Buffer + r.Fill;
    const unsigned char *p = RunEnd(from, end);
    // Whole in the buffer, its line end and what follows it too.
    if (end - p >= 2 && *p != CtrlZ) {
      auto n = static_cast<std::size_t>(p - from);
      unsigned char pair = *p == '\r' ? '\n' : '\r';
      r.Pos += n + (p[1] == pair ? 2 : 1);
      return {reinterpret_cast<const char *>(from), n < String::Capacity ? n : String::Capacity};
    }
  }
  ReadLine(r, spill);
  return spill.View();
}

namespace {

// How far back from the end the Ctrl-Z's that end the text are looked for:
// a DOS editor leaves one as the last byte, some pad a block with them.
constexpr std::size_t TailWindow = 4096;

// Where the appended bytes go and what they start with, from the file's
// last bytes: before the Ctrl-Z's that end the file (written again after
// the line), and after a line end. A Ctrl-Z inside a line (a logged text
// may hold one) is the line's own.
struct AppendPlan {
  off_t At = 0;
  std::string Moved; // the bytes from At to the end, put after the line
  bool NeedsLineEnd = false;
};

AppendPlan PlanAppend(int fd, off_t size) {
  AppendPlan plan;
  plan.At = size;
  if (size <= 0) return plan;
  char tail[TailWindow];
  std::size_t want =
      size < static_cast<off_t>(sizeof tail) ? static_cast<std::size_t>(size) : sizeof tail;
  off_t from = size - static_cast<off_t>(want);
  ssize_t got;
  do
    got = ::pread(fd, tail, want, from);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return plan; // unreadable: appended as before
  std::size_t n = static_cast<std::size_t>(got);
  std::size_t text = n;
  while (text > 0 && tail[text - 1] == CtrlZ)
    --text;
  plan.At = from + static_cast<off_t>(text);
  plan.Moved.assign(tail + text, n - text);
  bool textBefore = text > 0 || from > 0;
  char last = text > 0 ? tail[text - 1] : 0;
  if (text == 0 && from > 0) {
    if (::pread(fd, &last, 1, from - 1) != 1) last = '\n';
  }
  plan.NeedsLineEnd = textBefore && last != '\r' && last != '\n';
  return plan;
}

} // namespace

void AppendLine(std::string_view name, std::string_view line) {
  int code = 0;
  OwnedFd fd = OpenPath(name, O_RDWR | O_APPEND | O_CREAT, &code, true);
  if (fd < 0) RunError(code, name);
  // Locked while the end is read and written, so that a line cut short by
  // a full disk can be taken out again without touching a line another
  // node appended after it (released by the close; without locks the line
  // still goes in whole, in one write).
  LockRange(fd, F_WRLCK, 0, 0, name);
  struct stat st;
  off_t size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  AppendPlan plan = PlanAppend(fd, size);
  std::string bytes;
  if (plan.NeedsLineEnd) bytes += "\r\n"; // else the line runs into the last one
  bytes += line;
  bytes += "\r\n";
  bytes += plan.Moved;
  bool inside = size >= 0 && plan.At < size;
  // Only a write before a Ctrl-Z needs its place; the rest appends.
  if (inside) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_APPEND);
  ssize_t put;
  do
    put = inside ? ::pwrite(fd, bytes.data(), bytes.size(), plan.At)
                 : ::write(fd, bytes.data(), bytes.size());
  while (put < 0 && errno == EINTR);
  bool ok = put == static_cast<ssize_t>(bytes.size());
  if (put > 0 && !ok && size >= 0) {
    // Half a line would run into the next node's line: the file as it was.
    if (inside) (void)!::pwrite(fd, plan.Moved.data(), plan.Moved.size(), plan.At);
    (void)!::ftruncate(fd, size);
  }
  if (fd.Close() != 0 && errno != EINTR) ok = false;
  if (!ok) RunError(WriteFailed, name);
}

void CreateText(std::string_view name) {
  OwnText t;
  CreateOwnText(t, name);
  CloseOwnText(t);
}

void CreateOwnText(OwnText &t, std::string_view name) {
  int code = 0;
  t.Name.assign(name);
  OwnedFd fd = OpenPath(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, &code, true);
  if (fd < 0) RunError(code, name);
  t.Fd = std::move(fd);
}

void AppendOwnLine(OwnText &t, std::string_view line) {
  if (t.Fd < 0) RunError(FileNotOpen, t.Name);
  char small[512];
  std::string large;
  const char *bytes = small;
  std::size_t size = line.size() + 2;
  if (size <= sizeof small) {
    line.copy(small, line.size());
    small[line.size()] = '\r';
    small[line.size() + 1] = '\n';
  } else {
    large.assign(line);
    large += "\r\n";
    bytes = large.data();
  }
  ssize_t put;
  do
    put = ::write(t.Fd, bytes, size);
  while (put < 0 && errno == EINTR);
  if (put == static_cast<ssize_t>(size)) return;
  if (put > 0) {
    // Half a line cut off again; the end is this program's own.
    struct stat st;
    if (::fstat(t.Fd, &st) == 0) (void)!::ftruncate(t.Fd, st.st_size - put);
  }
  RunError(WriteFailed, t.Name);
}

void CloseOwnText(OwnText &t) {
  if (t.Fd.Close() != 0 && errno != EINTR) RunError(WriteFailed, t.Name);
}

} // namespace vp::dos

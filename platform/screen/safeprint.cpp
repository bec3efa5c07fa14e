#include "platform/screen/safeprint.h"

#include <poll.h>
#include <unistd.h>

#include "platform/screen/cp437.h"

namespace vp::safeprint {

void AppendShown(std::string &out, std::string_view text) {
  for (char ch : text)
    out += console::Glyph(static_cast<std::uint8_t>(ch));
}

bool IsTerminal(std::FILE *stream) {
  // Asked once per descriptor: a report prints a line per check.
  static int LastFd = -1;
  static bool LastAnswer = false;
  int fd = fileno(stream);
  if (fd != LastFd) {
    LastFd = fd;
    LastAnswer = isatty(fd) == 1;
  }
  return LastAnswer;
}

void Print(std::FILE *stream, std::string_view text) {
  if (!IsTerminal(stream)) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  std::string shown;
  AppendShown(shown, text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
}

void ErrorLine(std::string_view text) {
  std::string line;
  AppendShown(line, text);
  line += '\n';
  std::fflush(stderr);
  // The program's end must not hang on a terminal that stopped reading.
  pollfd p = {STDERR_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 300) <= 0 || (p.revents & (POLLERR | POLLNVAL))) return;
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace vp::safeprint

// Standard output of a program without a console (the sysop's tools, a
// run-time error report): bytes gathered and written in large writes.
//
// A write never waits past a caught signal: a pipe or terminal that stopped
// reading holds the program only until a signal comes, and the end that
// signal causes writes only what the output takes at once. On a terminal
// what is gathered goes out at least every tenth of a second.
#ifndef VERIPORT_PLATFORM_PLAINOUT_H
#define VERIPORT_PLATFORM_PLAINOUT_H

#include <cstring>
#include <string_view>

namespace vp::plainout {

namespace detail {
// Where the next bytes go and how far they may go before the slow path
// (the first put, a full buffer, a terminal's pace) must look.
struct Room {
  char *At = nullptr;
  char *Limit = nullptr;
  bool Plain = false; // known not to be a terminal: outside text goes as it is
};
extern Room Free;
void PutSlow(std::string_view bytes);
void PutGlyphs(std::string_view text);

// Copies of a few bytes, as a line's pieces are, in fixed-size moves: a
// call or a string instruction costs more than the copy itself.
inline void CopyShort(char *to, const char *from, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    *to = *from;
  }
}

} // namespace detail

// Bytes as they are. A tool puts a few a line: the common case is a copy.
inline void Put(std::string_view bytes) {
  detail::Room &r = detail::Free;
  if (bytes.size() <= static_cast<std::size_t>(r.Limit - r.At)) {
    detail::CopyShort(r.At, bytes.data(), bytes.size());
    r.At += bytes.size();
    return;
  }
  detail::PutSlow(bytes);
}
// A count or a record number, in decimal.
void PutNumber(long n);
// Bytes from outside: on a terminal as the local screen shows them (no
// control byte acts on it), to a file or pipe as they are.
inline void PutShown(std::string_view text) {
  if (detail::Free.Plain)
    Put(text);
  else
    detail::PutGlyphs(text);
}
// True when standard output is a terminal.
bool ToTerminal();

// Writes what is gathered, waiting while the output takes nothing; returns
// early, the rest kept, when a signal is caught meanwhile.
void Flush();
// What the program's end writes: all of it (Flush), or after a signal
// only what the output takes at once. The output is then looked at anew by
// the next Put (it may have been redirected meanwhile).
void Finish();

} // namespace vp::plainout

#endif

// Decimal numbers in text from outside (a drop file, a terminal's report,
// a pipe code, a parameter): one digit step that cannot overflow, and
// whole texts of digits with or without a sign.
#ifndef VERIPORT_BASE_DECIMAL_H
#define VERIPORT_BASE_DECIMAL_H

#include <cstdint>
#include <string_view>

namespace vp {

inline bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

// One more digit ('0' to '9') onto `n`. Once n has reached `cap` it stays
// as it is: a run of digits too long to matter cannot overflow.
template <class T> void AddDigit(T &n, int digit, T cap) {
  if (n < cap) n = static_cast<T>(n * 10 + (digit - '0'));
}

// `s` without its leading blanks.
inline std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  return s;
}

// A text of digits only, at least one; its value grows up to `cap` as
// AddDigit lets it. False (and `n` untouched) for anything else.
inline bool ParseDigits(std::string_view s, std::int64_t cap, std::int64_t &n) {
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    AddDigit(v, c, cap);
  }
  n = v;
  return true;
}

// The same after an optional '+' or '-'.
inline bool ParseSigned(std::string_view s, std::int64_t cap, std::int64_t &n) {
  bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  std::int64_t v = 0;
  if (!ParseDigits(s, cap, v)) return false;
  n = negative ? -v : v;
  return true;
}

} // namespace vp

#endif

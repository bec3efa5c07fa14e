// Length-prefixed text of at most N characters (code page 437 bytes).
//
// The BBS's files and the door's own state keep every text this way: one
// length byte and up to N characters. Storing a longer value cuts it, so no
// field can ever hold more than its width. No heap is involved.
#ifndef VERIPORT_BASE_TEXT_H
#define VERIPORT_BASE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/check.h"

namespace vp {

template <unsigned N> struct Text {
  static_assert(N >= 1 && N <= 255, "a text holds 1 to 255 characters");
  static constexpr unsigned Capacity = N;

  std::uint8_t Length = 0;
  char Chars[N] = {};

  Text() = default;
  Text(std::string_view s) { Assign(s); }
  template <unsigned M> Text(const Text<M> &other) { Assign(other.View()); }

  // The bound is for the optimiser, which cannot know Length <= N.
  std::string_view View() const { return {Chars, Length <= N ? Length : N}; }
  unsigned Size() const { return Length; }
  bool Empty() const { return Length == 0; }
  const char *Data() const { return Chars; }
  // 0-based, within the text: callers check the bounds.
  char operator[](unsigned i) const {
    VP_CHECK(i < Length);
    return Chars[i];
  }
  unsigned char Byte(unsigned i) const {
    VP_CHECK(i < Length);
    return static_cast<unsigned char>(Chars[i]);
  }

  void Clear() { Length = 0; }
  void Assign(std::string_view s) {
    std::size_t n = s.size() < N ? s.size() : N;
    if (n) std::memmove(Chars, s.data(), n);
    Length = static_cast<std::uint8_t>(n);
  }
  void Append(std::string_view s) {
    std::size_t room = N - Length;
    std::size_t n = s.size() < room ? s.size() : room;
    if (n) std::memmove(Chars + Length, s.data(), n);
    Length = static_cast<std::uint8_t>(Length + n);
  }
  void Append(char c) {
    if (Length < N) Chars[Length++] = c;
  }
  // Keeps the first n characters (no effect when the text is shorter).
  void Cut(unsigned n) {
    if (n < Length) Length = static_cast<std::uint8_t>(n);
  }
  // Replaces a character of the text.
  void SetChar(unsigned i, char c) {
    VP_CHECK(i < Length);
    Chars[i] = c;
  }

  Text &operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  template <unsigned M> Text &operator=(const Text<M> &other) {
    Assign(other.View());
    return *this;
  }
  Text &operator+=(std::string_view s) {
    Append(s);
    return *this;
  }
  Text &operator+=(char c) {
    Append(c);
    return *this;
  }
};

template <unsigned N, unsigned M> bool operator==(const Text<N> &a, const Text<M> &b) {
  return a.View() == b.View();
}
template <unsigned N> bool operator==(const Text<N> &a, std::string_view b) {
  return a.View() == b;
}

// The longest text anything in the system handles.
using String = Text<255>;

// `n` in decimal with a leading '-' when negative; with a width, blanks in
// front up to that width.
template <unsigned N = 255> Text<N> NumberText(std::int32_t n, unsigned width = 0) {
  char digits[12];
  unsigned len = 0;
  // Work on the negative side so that the smallest value needs no care.
  std::int32_t v = n < 0 ? n : -n;
  do {
    digits[len++] = static_cast<char>('0' - v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) digits[len++] = '-';
  Text<N> out;
  for (unsigned i = len; i < width && out.Size() < N; ++i)
    out.Append(' ');
  while (len > 0)
    out.Append(digits[--len]);
  return out;
}

// Upper-cases the letters a to z only; every other byte, accented letters
// of the code page included, stays as it is.
inline char UpCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline String UpCaseText(std::string_view s) {
  String out;
  for (char c : s)
    out.Append(UpCaseChar(c));
  return out;
}

} // namespace vp

#endif

// The caller's character set: code page 437 as it is (the default), or
// UTF-8 for a caller whose terminal speaks it. A filter between the door
// and its line's back end, so a telnet line frames what the filter hands
// it, and the filter sees the keys telnet has taken its commands out of.
//
// To a UTF-8 caller every byte from 128 to 255 goes as the UTF-8 of its
// code page 437 glyph; bytes below 128 (controls, escape sequences, ASCII)
// go as they are. UTF-8 the caller types arrives as one code page 437 key
// (its upper half), or none where code page 437 has no such character or
// the bytes are no UTF-8.
#ifndef VERIPORT_PLATFORM_CHARSET_H
#define VERIPORT_PLATFORM_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/line/line.h"

namespace vp::charset {

enum class Kind : std::uint8_t { Cp437, Utf8 };

// A value of VERIPORT_CALLER_CHARSET, in either case: CP437 (or 437), or
// UTF-8 (or UTF8). False for any other.
bool Parse(std::string_view value, Kind &kind);

// The line for a caller of `kind` on `below`: for code page 437 `below`
// itself; for UTF-8 the filter over it, which closes it with itself.
line::Line *Filter(line::Line *below, Kind kind);

// The bytes a UTF-8 caller is sent for `bytes`, into `out` (room for 3
// bytes each); the count written.
std::size_t Encode(const std::uint8_t *bytes, std::size_t n, std::uint8_t *out);

// What a UTF-8 caller typed, a byte at a time: the key a byte completes
// (0 to 255), or -1 while a character is unfinished or for bytes that give
// no key.
struct KeyReader {
  std::uint8_t Bytes[4] = {};
  std::size_t Length = 0;
};
int Feed(KeyReader &r, std::uint8_t byte);

} // namespace vp::charset

#endif

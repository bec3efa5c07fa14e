// Code page 437 as Unicode: the glyph each byte shows on a PC screen.
#ifndef VERIPORT_PLATFORM_CP437_H
#define VERIPORT_PLATFORM_CP437_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vp::console {

// The glyph of a code page 437 byte as UTF-8 (1 to 3 bytes, no NUL).
std::string_view Glyph(std::uint8_t ch);

// The way back for a character typed in UTF-8: the code page 437 byte of
// a Unicode character above ASCII, 0 when there is none. Only the upper
// half is searched: a control picture would turn a typed character into a
// control key.
std::uint8_t FromUnicode(std::uint32_t cp);
// The length of the UTF-8 sequence `lead` starts (2 to 4), 0 for a byte
// that starts none.
std::size_t Utf8Length(std::uint8_t lead);
// The character of a whole sequence of `n` bytes, its lead first;
// NotUnicode for an overlong one or a surrogate.
constexpr std::uint32_t NotUnicode = 0xFFFFFFFF;
std::uint32_t Utf8Value(const std::uint8_t *bytes, std::size_t n);

} // namespace vp::console

#endif

// Code page 437 as Unicode: the glyph each byte shows on a PC screen.
#ifndef VERIPORT_PLATFORM_CP437_H
#define VERIPORT_PLATFORM_CP437_H

#include <cstdint>
#include <string_view>

namespace vp::console {

// The glyph of a code page 437 byte as UTF-8 (1 to 3 bytes, no NUL).
std::string_view Glyph(std::uint8_t ch);

} // namespace vp::console

#endif

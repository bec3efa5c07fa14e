// Text from outside (a caller's name, a line of a file) shown without
// letting its bytes act on a terminal.
#ifndef VERIPORT_PLATFORM_SAFEPRINT_H
#define VERIPORT_PLATFORM_SAFEPRINT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace vp::safeprint {

// Code page 437 text as the local screen shows it: UTF-8, every control
// byte as its PC glyph, so nothing in it is a control or escape.
void AppendShown(std::string &out, std::string_view text);

// Bytes from outside to `stream`: on a terminal as the local screen shows
// them, to a file or pipe as they are.
void Print(std::FILE *stream, std::string_view text);
bool IsTerminal(std::FILE *stream);

// One line on standard error, shown as on the local screen, then a line
// break. A standard error that takes nothing for a moment is passed by.
void ErrorLine(std::string_view text);

} // namespace vp::safeprint

#endif

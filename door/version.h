// The door's version, as the start-up line, the notices and the exit lines
// give it.
#ifndef VERIPORT_DOOR_VERSION_H
#define VERIPORT_DOOR_VERSION_H

#include <string_view>

namespace vp {

constexpr std::string_view VersionText = "1.02.xT";

} // namespace vp

#endif

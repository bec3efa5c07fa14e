// A COM line on a Linux terminal device (a serial port, a USB adapter, a
// pseudo-terminal), opened raw with CLOCAL (no wait for carrier) and
// without HUPCL (the door's end must not hang up a caller who goes back to
// the BBS).
#ifndef VERIPORT_PLATFORM_SERIALDEVICE_H
#define VERIPORT_PLATFORM_SERIALDEVICE_H

#include <string_view>

#include "platform/line/line.h"

namespace vp::serialdevice {

// Opens the device at the path `setting` names, or takes the one a host
// opened and left as descriptor N (serial-fd:N; its flags and line
// settings are given back at the end), and raises DTR; null when it does
// not open or is not a terminal device. direct:PATH is a device with no
// modem behind it: the line cannot dial.
line::Line *Open(std::string_view setting);

} // namespace vp::serialdevice

#endif

// The DORINFO1.DEF drop file that the BBS writes for the door.
#ifndef VERIPORT_RUNTIME_DROPFILE_H
#define VERIPORT_RUNTIME_DROPFILE_H

#include <cstdint>
#include <string_view>

#include "platform/serial.h"

namespace vp {

// Fills the caller and line fields of Session from Session.DropFilePath.
// A file that cannot be opened or a number line that is no number ends the
// program with the run-time error.
void ReadDropFile();

// Line 5 on its own: rate (its low 16 bits), parity, data bits, stop bits.
// `current` holds the defaults to keep where the line has no character.
serial::LineSettings ParseLineSettings(std::string_view line, serial::LineSettings current);

} // namespace vp

#endif

// The drop file the BBS writes for the door: DORINFO1.DEF, or the
// DOOR32.SYS of hosts that hand the door the caller's line themselves.
#ifndef VERIPORT_RUNTIME_DROPFILE_H
#define VERIPORT_RUNTIME_DROPFILE_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/line/lineparams.h"

namespace vp {

// Fills the caller and line fields of Session from Session.DropFilePath,
// read as a DOOR32.SYS when the file has that name (any letter case), else
// as a DORINFO1.DEF. A file that cannot be opened or a number line that is
// no number ends the program with the run-time error.
void ReadDropFile();

// The drop file of a node's directory `dir` (ending in a separator): its
// DORINFO1.DEF, or where it holds none but a DOOR32.SYS, that; the
// DORINFO1.DEF's name when it holds neither.
String DropFileIn(std::string_view dir);
bool IsDoor32Name(std::string_view path);

// Line 5 on its own: rate (its low 16 bits), parity, data bits, stop bits.
// `current` holds the defaults to keep where the line has no character.
serial::LineSettings ParseLineSettings(std::string_view line, serial::LineSettings current);

} // namespace vp

#endif

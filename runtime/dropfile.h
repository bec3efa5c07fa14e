// The drop file the BBS writes for the door: DORINFO1.DEF, or the
// DOOR32.SYS of hosts that hand the door the caller's line themselves.
#ifndef VERIPORT_RUNTIME_DROPFILE_H
#define VERIPORT_RUNTIME_DROPFILE_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "platform/files/files.h"
#include "platform/line/lineparams.h"

namespace vp {

// Fills the caller and line fields of Session from Session.DropFilePath,
// read as a DOOR32.SYS when the file has that name (any letter case), else
// as a DORINFO1.DEF. A file that cannot be opened or a number line that is
// no number ends the program with the run-time error.
void ReadDropFile();

// DOOR32.SYS's lines as the door takes them, from an open file.
struct Door32Lines {
  std::int64_t Type = 0;    // comm type: 0 local, 1 serial, 2 telnet
  std::int64_t Handle = -1; // the line's descriptor
  std::int64_t Rate = 0;
  String RealName, Alias; // upper-cased
  std::int64_t Security = 0, Minutes = 0, Emulation = 0, Node = 0;
  // The first line (1 to 11) that is no number where one must be, 0 for a
  // broken byte-order mark; -1 when none: the door ends on it with run-time
  // error 106.
  int BadLine = -1;
};
Door32Lines ReadDoor32Lines(dos::TextReader &r);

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

// The DORINFO1.DEF drop file that the BBS writes for the door.
#ifndef VERIPORT_RUNTIME_DROPFILE_H
#define VERIPORT_RUNTIME_DROPFILE_H

#include <cstdint>
#include <string_view>

namespace vp {

// Fills the caller and line fields of Session from Session.DropFilePath.
// A file that cannot be opened or a number line that is no number ends the
// program with the run-time error.
void ReadDropFile();

// Line 5, on its own for tests: rate, parity, data bits, stop bits.
struct LineSettings {
  std::uint16_t Baud;
  char Parity;
  std::int16_t DataBits;
  std::int16_t StopBits;
};
// `current` holds the defaults to keep where the line has no character.
LineSettings ParseLineSettings(std::string_view line, LineSettings current);

} // namespace vp

#endif

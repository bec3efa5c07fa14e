// A line's rate, parity, data and stop bits as a FOSSIL parameter byte
// carries them: what the drop file names and the back ends program.
#ifndef VERIPORT_PLATFORM_LINEPARAMS_H
#define VERIPORT_PLATFORM_LINEPARAMS_H

#include <cstdint>

namespace vp::serial {

// A line's rate, parity, data and stop bits: what a parameter byte selects
// (SetParams programs the device with it), what the drop file names.
struct LineSettings {
  unsigned Rate; // bits per second
  char Parity;   // 'N', 'O' or 'E' from a parameter byte
  int DataBits;  // 5 to 8 from a parameter byte
  int StopBits;  // 1 or 2 from a parameter byte
};
LineSettings DecodeParams(std::uint8_t parameterByte);
// The rate of each value of a parameter byte's bits 7-5.
constexpr unsigned ParamRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

} // namespace vp::serial

#endif

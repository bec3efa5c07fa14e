#include "platform/line/lineparams.h"

namespace vp::serial {

LineSettings DecodeParams(std::uint8_t parameterByte) {
  // 10 is no parity as well as 00.
  static const char Parities[4] = {'N', 'O', 'N', 'E'};
  return {ParamRates[(parameterByte >> 5) & 7], Parities[(parameterByte >> 3) & 3],
          5 + (parameterByte & 3), (parameterByte & 4) ? 2 : 1};
}

} // namespace vp::serial

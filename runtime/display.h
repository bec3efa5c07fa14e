// The sysop's display files NAME.ANS and NAME.ASC.
#ifndef VERIPORT_RUNTIME_DISPLAY_H
#define VERIPORT_RUNTIME_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

extern bool DisplayFileMissing;
extern bool PlainLocalDisplay;

struct FileRenderState {
  enum Mode : std::uint8_t { Normal, AfterEsc, InSequence } Mode = Normal;
  Text<255> Params;
  std::uint8_t SavedX = 0, SavedY = 0;
};
extern FileRenderState FileRender;

void ShowDisplayFile(std::string_view name);
void RenderFileChar(std::uint8_t ch);
// RenderFileChar of each byte; runs of text are drawn a row at a time.
void RenderFileBlock(const std::uint8_t *bytes, std::size_t n);

} // namespace vp

#endif

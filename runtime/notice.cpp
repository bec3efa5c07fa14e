/*
 * Writes through the platform console alone, using neither Output nor Session, so it needs no
 * set-up from them.
 */
#include "runtime/notice.h"

#include "platform/screen/console.h"

namespace vp {

void ShowNotice(std::string_view text) {
  console::TextColor(4);
  console::Write("\xFE ");
  console::TextColor(14);
  console::Write(text);
  console::WriteLine();
  console::NoticeWithoutTerminal(text);
}

} // namespace vp

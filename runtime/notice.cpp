#include "runtime/notice.h"

#include "platform/console.h"
#include "platform/safeprint.h"

namespace vp {

void ShowNotice(std::string_view text) {
  console::TextColor(4);
  console::Write("\xFE ");
  console::TextColor(14);
  console::Write(text);
  console::WriteLine();
  // Without a sysop's terminal the BBS's own log still shows why a door ended.
  if (!console::Mirrored()) safeprint::ErrorLine(text);
}

} // namespace vp

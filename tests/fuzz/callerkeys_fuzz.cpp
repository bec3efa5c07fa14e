// What a UTF-8 caller types (platform/line/charset.h): random bytes from the
// line. Checked: a byte below 128 is always its own key; a key above 127
// is the character whose UTF-8 the last bytes fed were, exactly; nothing
// else gives a key.
#include <cstdint>
#include <string_view>

#include "platform/line/charset.h"
#include "platform/screen/cp437.h"
#include "tests/fuzz/support.h"

namespace {

void One(std::string_view input) {
  vp::charset::KeyReader r;
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(input[i]);
    int key = vp::charset::Feed(r, byte);
    VPF_CHECK(key >= -1 && key <= 255, "key %d", key);
    if (byte < 0x80) {
      VPF_CHECK(key == byte, "byte %u gave key %d", byte, key);
      continue;
    }
    if (key < 0) continue;
    VPF_CHECK(key >= 0x80, "byte %u gave the ASCII key %d", byte, key);
    std::string_view glyph = vp::console::Glyph(static_cast<std::uint8_t>(key));
    VPF_CHECK(i + 1 >= glyph.size() && input.substr(i + 1 - glyph.size(), glyph.size()) == glyph,
              "key %d from bytes that are not its UTF-8", key);
  }
}

} // namespace

const vpf::Target vpf::TheTarget = {"callerkeys", nullptr, nullptr, One};

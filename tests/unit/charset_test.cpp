// The caller's character set: what a UTF-8 caller is sent and what their
// keys become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line/charset.h"
#include "platform/screen/cp437.h"

namespace {

using namespace vp;

// The buffer holds three bytes for each input byte, since glyphs such as ╔ take three in UTF-8.
// Encode returns how many it wrote, and the unused tail is cut off.
std::string Sent(const std::string &bytes) {
  std::vector<std::uint8_t> out(3 * bytes.size());
  std::size_t n = charset::Encode(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                  bytes.size(), out.data());
  return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

// The keys the bytes give, each fed alone, as the reads of a line may cut
// them anywhere.
std::string Keys(const std::string &bytes) {
  // One reader serves the whole string, because a character's bytes come in separate Feed calls
  // and the unfinished part has to be kept between them.
  charset::KeyReader r;
  std::string keys;
  for (char c : bytes) {
    int key = charset::Feed(r, static_cast<std::uint8_t>(c));
    // A negative result means this byte gave no key. Zero is not negative, so a NUL key would be
    // kept.
    if (key >= 0) keys += static_cast<char>(key);
  }
  return keys;
}

TEST(CallerCharset, HighBytesGoAsTheirGlyphsTheRestAsItIs) {
  EXPECT_EQ(Sent("\x1B[1;33m\xC9\xCD\xBB\r\n"), "\x1B[1;33m╔═╗\r\n");
  EXPECT_EQ(Sent("caf\x82 \xB0\xB1\xB2\xDB \xE1\xFF"), "café ░▒▓█ ß\u00a0");
  // The length is passed because the text starts with a NUL, which would otherwise end it at once.
  EXPECT_EQ(Sent(std::string("\x00\x07\x08\x0C\x1A\x7F", 6)),
            std::string("\x00\x07\x08\x0C\x1A\x7F", 6))
      << "control bytes are the caller's terminal's to act on";
  // Every high byte, and it is read back as the same key.
  for (int b = 128; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Sent(one), console::Glyph(static_cast<std::uint8_t>(b))) << b;
    EXPECT_EQ(Keys(Sent(one)), one) << b;
  }
}

TEST(CallerCharset, TypedUtf8IsOneKeyOrNone) {
  struct Case {
    const char *What;
    std::string Typed, Keys;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\xA9a" would
  // be a single escape. In the row E2 C3 A9 the unfinished E2 is dropped and C3 starts afresh,
  // giving 0x82.
  const Case cases[] = {
      {"ASCII and controls", "ab\r\x1B[A\x08", "ab\r\x1B[A\x08"},
      {"e acute", "\xC3\xA9", "\x82"},
      {"a shade, three bytes", "\xE2\x96\x91", "\xB0"},
      {"no such character in code page 437",
       "\xE2\x82\xAC"
       "x",
       "x"},
      {"a control picture is no control key", "\xE2\x98\xBA", ""},
      {"a stray follower",
       "\xA9"
       "a",
       "a"},
      {"a start broken off by ASCII",
       "\xC3"
       "a",
       "a"},
      {"a start broken off by a start", "\xE2\xC3\xA9", "\x82"},
      {"overlong", "\xC0\xAF\xE0\x83\xA9", ""},
      {"a surrogate", "\xED\xA0\x80", ""},
      {"four bytes",
       "\xF0\x9F\x98\x80"
       "a",
       "a"},
      {"no UTF-8 at all", "\xFF\xFE\xF5", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Keys(c.Typed), c.Keys);
  }
}

TEST(CallerCharset, SettingValues) {
  // Here want is 1 for UTF-8, 0 for code page 437 and -1 for a value that Parse must refuse.
  const std::pair<const char *, int> cases[] = {
      {"CP437", 0}, {"cp437", 0}, {"437", 0},     {"UTF-8", 1},
      {"utf8", 1},  {"Utf-8", 1}, {"UTF-16", -1}, {"latin1", -1},
  };
  for (auto [value, want] : cases) {
    SCOPED_TRACE(value);
    charset::Kind kind = charset::Kind::Cp437;
    bool ok = charset::Parse(value, kind);
    EXPECT_EQ(ok, want >= 0);
    if (ok) {
      EXPECT_EQ(kind, want ? charset::Kind::Utf8 : charset::Kind::Cp437);
    }
  }
}

} // namespace

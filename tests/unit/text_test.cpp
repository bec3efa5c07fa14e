#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "platform/line/txqueue.h"
#include "records/records.h"

namespace {

TEST(Text, StoringALongerValueCutsItToTheCapacity) {
  vp::Text<5> t("ABCDEFG");
  EXPECT_EQ(t.View(), "ABCDE");
  t = "XY";
  EXPECT_EQ(t.View(), "XY");
  t += "1234";
  EXPECT_EQ(t.View(), "XY123");
  t += 'Z';
  EXPECT_EQ(t.View(), "XY123");

  vp::String wide(std::string(300, 'w'));
  EXPECT_EQ(wide.Size(), 255u);
  vp::Text<3> narrow(wide);
  EXPECT_EQ(narrow.View(), "www");

  narrow.Cut(1);
  EXPECT_EQ(narrow.View(), "w");
  narrow.Cut(5);
  EXPECT_EQ(narrow.View(), "w");
}

TEST(Text, UpCaseChangesOnlyAToZ) {
  std::string mixed = "john o'brien {a}z \x84\x81\xE1";
  EXPECT_EQ(vp::UpCaseText(mixed).View(), "JOHN O'BRIEN {A}Z \x84\x81\xE1");
  EXPECT_EQ(vp::UpCaseChar('`'), '`');
  EXPECT_EQ(vp::UpCaseChar('@'), '@');
}

TEST(Text, StoredTextClampsADamagedLengthByte) {
  std::uint8_t field[1 + 8 + 4] = {};
  field[0] = 200; // damaged: more than the field's 8 characters
  for (int i = 1; i < 13; ++i)
    field[i] = static_cast<std::uint8_t>('a' + i - 1);
  EXPECT_EQ(vp::StoredText(field, 8), "abcdefgh");
  field[0] = 3;
  EXPECT_EQ(vp::StoredText(field, 8), "abc");
  field[0] = 0;
  EXPECT_EQ(vp::StoredText(field, 8), "");
}

TEST(Text, StoreTextCutsAndLeavesTheTailAlone) {
  std::uint8_t field[1 + 4 + 1];
  for (auto &b : field)
    b = 0x77;
  vp::StoreText(field, 4, "ABCDEF");
  EXPECT_EQ(field[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(field + 1), 4), "ABCD");
  EXPECT_EQ(field[5], 0x77); // the byte after the field

  vp::StoreText(field, 4, "Q");
  EXPECT_EQ(field[0], 1);
  EXPECT_EQ(field[1], 'Q');
  EXPECT_EQ(field[2], 'B'); // after the last character: not significant, not touched
}

// The one parser of decimal text: a sign only where allowed, digits only,
// and a run of digits of any length stops at the cap instead of wrapping.
TEST(Decimal, SignedAndUnsignedTextsWithACap) {
  struct Case {
    const char *Text;
    bool Signed;
    bool Ok;
    std::int64_t Value;
  } cases[] = {
      {"0", false, true, 0},
      {"0042", false, true, 42},
      {"", false, false, 0},
      {"+1", false, false, 0},
      {"12a", false, false, 0},
      {" 1", false, false, 0},
      {"-17", true, true, -17},
      {"+17", true, true, 17},
      {"-", true, false, 0},
      {"--1", true, false, 0},
      {"99999999999999999999999999", false, true, 9999}, // past the cap of 1000: one step more
      {"-99999999999999999999999999", true, true, -9999},
  };
  for (const Case &c : cases) {
    std::int64_t n = 0;
    bool ok = c.Signed ? vp::ParseSigned(c.Text, 1000, n) : vp::ParseDigits(c.Text, 1000, n);
    EXPECT_EQ(ok, c.Ok) << c.Text;
    if (ok) {
      EXPECT_EQ(n, c.Value) << c.Text;
    }
  }
  EXPECT_EQ(vp::SkipBlanks("   7 "), "7 ");
}

// A read or write past the text's end is a caller's fault the checked build
// stops at, though the bytes there exist (a shorter text left them).
TEST(TextDeathTest, AccessPastTheEndStops) {
#if VERIPORT_CHECKS
  struct Case {
    const char *What;
    void (*Access)();
  } cases[] = {
      {"index", [] { (void)vp::Text<8>("abc")[3]; }},
      {"byte", [] { (void)vp::Text<8>("abc").Byte(5); }},
      {"set", [] { vp::Text<8>("abc").SetChar(3, 'x'); }},
      {"index of a cut text",
       [] {
         vp::Text<8> t("abcdef");
         t.Cut(2);
         (void)t[2];
       }},
  };
  for (const Case &c : cases)
    EXPECT_DEATH(c.Access(), "check failed: i < Length") << c.What;
  vp::Text<8> t("abc");
  EXPECT_EQ(t[2], 'c');
  t.SetChar(2, 'z');
  EXPECT_EQ(t.Byte(2), 'z');
#else
  GTEST_SKIP() << "checks are on in the sanitizer build only";
#endif
}

// Queuing without the room made first would write past the line's limit.
TEST(TxQueueDeathTest, PutPastTheLimitStops) {
#if VERIPORT_CHECKS
  static vp::txq::Queue q;
  q.Limit = 16;
  const std::uint8_t bytes[17] = {};
  vp::txq::Put(q, bytes, 16);
  EXPECT_EQ(vp::txq::Pending(q), 16u);
  EXPECT_DEATH(vp::txq::Put(q, bytes, 1), "check failed: q.End \\+ n <= q.Limit");
#else
  GTEST_SKIP() << "checks are on in the sanitizer build only";
#endif
}

} // namespace

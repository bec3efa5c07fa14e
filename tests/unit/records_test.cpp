/*
 * Checks the byte layout of the BBS records and the functions that read, change, search and write
 * them. Fixture structs are turned into byte images by the test support code, copied into the
 * records under test, and read through accessors or compared again as images. The later tests put
 * such images into files in a temporary directory and follow a user record from lookup through
 * validation to write-back. Filler bytes in the fixtures make a change outside the intended fields
 * show up in the comparisons.
 */
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "records/records.h"
#include "records/userfile.h"
#include "tests/support/bbs.h"
#include "tests/support/pty.h"

namespace {

using Image = std::vector<std::uint8_t>;

// A wrong image size fails the test, while the smaller of the two sizes limits the copy, so that
// neither buffer is overrun.
template <class Record> Record FromImage(const Image &img) {
  Record r;
  EXPECT_EQ(img.size(), sizeof r.Bytes);
  std::memcpy(r.Bytes, img.data(), std::min(img.size(), sizeof r.Bytes));
  return r;
}
template <class Record> Image ToImage(const Record &r) {
  return Image(r.Bytes, r.Bytes + sizeof r.Bytes);
}
// Turns an image into a string so that it can be joined to and compared with file contents, which
// the support code handles as strings.
std::string Str(const Image &img) {
  return std::string(img.begin(), img.end());
}

// Dir is made when gtest constructs the fixture, so every test gets its own directory, and
// TearDown removes it with its files. Two aliases below give the same fixture to separate suites.
struct TempDirFixture : testing::Test {
  std::string Dir = vpt::TempDir("records");
  void TearDown() override { std::filesystem::remove_all(Dir); }
};

TEST(UserRecordLayout, AccessorsReadTheFixtureOffsets) {
  vpt::FixtureUser f;
  f.UserName = "Night Owl";
  f.RealName = "john smith";
  f.Password = "SECRET";
  f.Phone = "555-123-4567";
  f.Note = "a note";
  f.Tag = "TAGGED";
  f.Security = 25;
  f.SecondSecurity = 7;
  f.SecurityValue = 0xBEEF;
  // Element n is bit n % 8 of byte n / 8. In byte 1, 0x84 has bits 2 and 7 set, which gives 8 + 2
  // = 10 and 8 + 7 = 15.
  f.StatusFlags[0] = 0x01; // element 0
  f.StatusFlags[1] = 0x84; // 10 and 15
  f.StatusFlags[2] = 0x80; // 23
  // Letter flags count from '@' in the same way: bit 1 of byte 0 is 'A', and bits 2 and 7 of byte
  // 3 are 26 and 31 places after '@', 'Z' and '_'.
  f.LetterFlags[0] = 0x02; // 'A'
  f.LetterFlags[3] = 0x84; // 'Z' and '_'
  f.Amount1 = -123456789;
  f.Amount2 = 0x7FFF0001;
  f.ByteValue = 0x9C;
  f.Filler = 0xA5;
  auto u = FromImage<vp::UserRecord>(vpt::UserImage(f));

  EXPECT_EQ(vp::user::UserName(u), "Night Owl");
  EXPECT_EQ(vp::user::RealName(u), "john smith");
  EXPECT_EQ(vp::user::Password(u), "SECRET");
  EXPECT_EQ(vp::user::PhoneNumber(u), "555-123-4567");
  EXPECT_EQ(vp::user::Note(u), "a note");
  EXPECT_EQ(vp::user::Tag(u), "TAGGED");
  EXPECT_EQ(vp::user::Security(u), 25);
  EXPECT_EQ(vp::user::SecondSecurity(u), 7);
  EXPECT_EQ(vp::user::SecurityValue(u), 0xBEEF);
  EXPECT_EQ(vp::user::Amount1(u), -123456789);
  EXPECT_EQ(vp::user::Amount2(u), 0x7FFF0001);
  EXPECT_EQ(vp::user::ByteValue(u), 0x9C);
}

// The name of 40 letters is cut to the 36 the field holds. The other bytes are compared one by one
// with the image taken before the setters ran, so a setter that writes past its field fails here.
TEST(UserRecordLayout, SettersTouchOnlyTheirField) {
  vpt::FixtureUser f;
  f.UserName = "OLD NAME";
  f.Note = "old";
  f.Filler = 0x5A;
  Image before = vpt::UserImage(f);
  auto u = FromImage<vp::UserRecord>(before);
  vp::user::SetUserName(u, std::string(40, 'N'));
  vp::user::SetNote(u, "Verified at 555-0000");
  Image after = ToImage(u);
  EXPECT_EQ(vp::user::UserName(u).View(), std::string(36, 'N'));
  EXPECT_EQ(vp::user::Note(u), "Verified at 555-0000");
  for (unsigned i = 0; i < vp::UserRecordSize; ++i) {
    // The user name takes bytes 0 to 36, a length byte and 36 characters; the note takes the 36
    // bytes from 316 to 351.
    bool inAField = i <= 36 || (i >= 316 && i <= 351);
    if (!inAField) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST(BbsRecordLayout, SettingsNodeAndValidationEntries) {
  vpt::FixtureLevel b;
  b.Letter = 'B';
  b.NewSecurity = 50;
  b.NewSecondSecurity = 3;
  b.NewLetterFlags[0] = 1, b.NewLetterFlags[1] = 2, b.NewLetterFlags[2] = 3,
  b.NewLetterFlags[3] = 4;
  b.NewStatusFlags[0] = 5, b.NewStatusFlags[1] = 6, b.NewStatusFlags[2] = 7;
  b.AddAmount1 = -5;
  b.AddAmount2 = 65535;
  b.NewByteValue = 9;
  b.MergeLetterFlags = true;
  b.NewTag = "VALID";
  vpt::FixtureLevel z;
  z.Letter = 'Z';
  z.NewSecurity = 255;
  z.MergeStatusFlags = true;
  std::vector<std::uint16_t> values;
  // The two bytes of an entry differ for most levels, so a swapped byte order shows: level 77
  // gives 19790, 0x4D4E. Level 255 gives 65536, which wraps to 0 in 16 bits.
  for (unsigned s = 0; s < 256; ++s)
    values.push_back(static_cast<std::uint16_t>(s * 257 + 1));
  auto s = FromImage<vp::BbsSettings>(vpt::BbsImage("C:\\RG\\DATA\\", {b, z}, values));

  EXPECT_EQ(vp::bbs::DataPath(s), "C:\\RG\\DATA\\");
  EXPECT_EQ(vp::bbs::SecurityValue(s, 0), 1);
  EXPECT_EQ(vp::bbs::SecurityValue(s, 77), 77 * 257 + 1);
  EXPECT_EQ(vp::bbs::SecurityValue(s, 255), static_cast<std::uint16_t>(255 * 257 + 1));

  vp::ValidationEntry v;
  ASSERT_TRUE(vp::bbs::ValidationFor(s, 'B', v));
  EXPECT_EQ(vp::validation::NewSecurity(v), 50);
  EXPECT_EQ(vp::validation::NewSecondSecurity(v), 3);
  EXPECT_EQ(Image(vp::validation::NewLetterFlags(v), vp::validation::NewLetterFlags(v) + 4),
            (Image{1, 2, 3, 4}));
  EXPECT_EQ(Image(vp::validation::NewStatusFlags(v), vp::validation::NewStatusFlags(v) + 3),
            (Image{5, 6, 7}));
  EXPECT_EQ(vp::validation::AddAmount1(v), -5);
  EXPECT_EQ(vp::validation::AddAmount2(v), 65535);
  EXPECT_EQ(vp::validation::NewByteValue(v), 9);
  EXPECT_TRUE(vp::validation::MergeLetterFlags(v));
  EXPECT_FALSE(vp::validation::MergeStatusFlags(v));
  EXPECT_EQ(vp::validation::NewTag(v), "VALID");

  // The same v is filled again: MergeLetterFlags was true for 'B' and must now be false, so
  // nothing of the earlier entry may remain.
  ASSERT_TRUE(vp::bbs::ValidationFor(s, 'Z', v));
  EXPECT_EQ(vp::validation::NewSecurity(v), 255);
  EXPECT_TRUE(vp::validation::MergeStatusFlags(v));
  EXPECT_FALSE(vp::validation::MergeLetterFlags(v));

  // Letters outside the table read nothing and leave the entry alone.
  for (char letter : {'@', '[', 'a', '\0', '\xC1'}) {
    // '@' and '[' are the neighbours of 'A' and 'Z', 'a' shows that small letters are not folded,
    // and '\xC1' is 'A' with the high bit set, a negative index where char is signed. The 0x11
    // pattern reveals a write into the entry despite the false result.
    vp::ValidationEntry untouched;
    std::memset(untouched.Bytes, 0x11, sizeof untouched.Bytes);
    EXPECT_FALSE(vp::bbs::ValidationFor(s, letter, untouched)) << int(letter);
    EXPECT_EQ(untouched.Bytes[26], 0x11);
  }

  auto n = FromImage<vp::NodeRecord>(vpt::NodeImage("/srv/bbs/NODE1/"));
  EXPECT_EQ(vp::node::DropFileDir(n), "/srv/bbs/NODE1/");
}

TEST(BbsRecordLayout, TextsOfTheBbsWidthStopAtTheRecordEnd) {
  // PhoneNumber's width is the BBS's own: the length byte says how much.
  vp::UserRecord u;
  vp::StoreText(u.Bytes + vp::user::PhoneNumberOffset, 255, std::string(255, '9'));
  EXPECT_EQ(vp::user::PhoneNumber(u).Size(), 255u);
  vp::NodeRecord n;
  // Only the length byte matters here, since the check asks for the size of the text and not for
  // its characters.
  n.Bytes[vp::node::DropFileDirOffset] = 255;
  EXPECT_EQ(vp::node::DropFileDir(n).Size(), 255u);
}

TEST(CodeRecordLayout, MakeAndUsed) {
  // Of the 12 characters given, the first 10 are kept. Byte 0 holds the length, bytes 1 to 10 the
  // code and byte 11 the used flag; a shorter code is padded with zeros.
  vp::CodeRecord c = vp::code::Make("abcd1234251X");
  EXPECT_EQ(Image(c.Bytes, c.Bytes + 12),
            (Image{10, 'a', 'b', 'c', 'd', '1', '2', '3', '4', '2', '5', 0}));
  EXPECT_EQ(vp::code::Code(c), "abcd123425");
  EXPECT_FALSE(vp::code::Used(c));
  vp::code::SetUsed(c, true);
  EXPECT_EQ(c.Bytes[11], 1);
  EXPECT_TRUE(vp::code::Used(c));
  vp::CodeRecord shortCode = vp::code::Make("AB");
  EXPECT_EQ(Image(shortCode.Bytes, shortCode.Bytes + 12),
            (Image{2, 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- ApplyValidation ----

struct ValidationCase {
  const char *Name;
  std::function<void(vpt::FixtureUser &before, vpt::FixtureLevel &level, vpt::FixtureUser &after)>
      Set;
};

TEST(ApplyValidation, Cases) {
  const ValidationCase cases[] = {
      {"replace with empty status flags keeps exactly 10-19",
       [](auto &u, auto &, auto &x) {
         // Elements 10 to 19 are bits 2 to 7 of byte 1 and bits 0 to 3 of byte 2, hence the masks
         // 0xFC and 0x0F.
         u.StatusFlags[0] = u.StatusFlags[1] = u.StatusFlags[2] = 0xFF;
         x.StatusFlags[0] = 0x00, x.StatusFlags[1] = 0xFC, x.StatusFlags[2] = 0x0F;
       }},
      {"replace takes all 24 entry elements and adds the old 10-19 back",
       [](auto &u, auto &l, auto &x) {
         // Elements 0 to 3 go because the entry lacks them, while 10 stays: 0x08 from the entry
         // with the old 0x04 gives 0x0C.
         u.StatusFlags[0] = 0x0F, u.StatusFlags[1] = 0x04; // 0-3, 10
         l.NewStatusFlags[0] = 0xF0, l.NewStatusFlags[1] = 0x08, l.NewStatusFlags[2] = 0x10;
         x.StatusFlags[0] = 0xF0, x.StatusFlags[1] = 0x0C, x.StatusFlags[2] = 0x10;
       }},
      {"merge adds 0-9 and 20-23 only",
       [](auto &u, auto &l, auto &x) {
         // The entry has every bit set, but 10 to 19 are masked out of it: byte 1 becomes the old
         // 0x10 with 0x03, 0x13, and byte 2 gets just 0xF0.
         u.StatusFlags[1] = 0x10; // 12
         l.MergeStatusFlags = true;
         l.NewStatusFlags[0] = l.NewStatusFlags[1] = l.NewStatusFlags[2] = 0xFF;
         x.StatusFlags[0] = 0xFF, x.StatusFlags[1] = 0x13, x.StatusFlags[2] = 0xF0;
       }},
      {"merge of letters adds '@' to 'Z' and removes nothing",
       [](auto &u, auto &l, auto &x) {
         // Byte 0 becomes 0x02 | 0x05 = 0x07. From 0xFC in byte 3 only the bit of 'Z', 0x04, is
         // taken; with the old '_' that makes 0x84.
         u.LetterFlags[0] = 0x02, u.LetterFlags[3] = 0x80; // 'A', '_'
         l.MergeLetterFlags = true;
         l.NewLetterFlags[0] = 0x05, l.NewLetterFlags[1] = 0x01,
         l.NewLetterFlags[3] = 0xFC; // @ B H Z [-_
         x.LetterFlags[0] = 0x07, x.LetterFlags[1] = 0x01, x.LetterFlags[3] = 0x84;
       }},
      {"replace of letters copies all four bytes",
       [](auto &u, auto &l, auto &x) {
         for (auto &b : u.LetterFlags)
           b = 0xFF;
         // A replace applies no mask, so the bits after 'Z' in 0xF8 are copied too, unlike in a
         // merge.
         l.NewLetterFlags[0] = 0x01, l.NewLetterFlags[3] = 0xF8;
         x.LetterFlags[0] = 0x01, x.LetterFlags[1] = 0, x.LetterFlags[2] = 0,
         x.LetterFlags[3] = 0xF8;
       }},
      {"AddAmount2 65535 adds 65535",
       [](auto &u, auto &l, auto &x) {
         // The amount to add is an unsigned 16-bit value: 10 + 65535 = 65545. Read as signed it
         // would be -1 and give 9.
         u.Amount2 = 10;
         l.AddAmount2 = 65535;
         x.Amount2 = 65545;
       }},
      {"Amount1 wraps",
       [](auto &u, auto &l, auto &x) {
         // The expected minimum is written out, because adding 1 to INT32_MAX in plain int
         // arithmetic is undefined in C++.
         u.Amount1 = INT32_MAX;
         l.AddAmount1 = 1;
         x.Amount1 = INT32_MIN;
       }},
      {"negative AddAmount1",
       [](auto &u, auto &l, auto &x) {
         u.Amount1 = 3;
         l.AddAmount1 = -5;
         x.Amount1 = -2;
       }},
      {"empty NewTag keeps Tag", [](auto &, auto &l, auto &) { l.NewTag = ""; }},
      {"NewTag replaces Tag",
       [](auto &, auto &l, auto &x) {
         l.NewTag = "VERIFIED";
         x.Tag = "VERIFIED";
       }},
  };
  for (const ValidationCase &c : cases) {
    SCOPED_TRACE(c.Name);
    vpt::FixtureUser before;
    before.UserName = "CALLER";
    before.Tag = "OLD";
    before.Security = 10, before.SecondSecurity = 1, before.ByteValue = 2;
    // SecurityValue stays 0x4242 in the expected image, as ApplyValidation leaves it to
    // SetSecurityValue even though the security level changes.
    before.Amount1 = 100, before.Amount2 = 200, before.SecurityValue = 0x4242;
    before.Filler = 0x3C;
    vpt::FixtureLevel level;
    level.NewSecurity = 50, level.NewSecondSecurity = 5, level.NewByteValue = 7;
    vpt::FixtureUser after = before;
    c.Set(before, level, after);
    after.Security = 50, after.SecondSecurity = 5, after.ByteValue = 7;
    // An amount still at its starting 100 or 200 was not set by the case, so the plain sum is
    // expected. A case that wrote its own result keeps it, and the wrapping case thus skips this
    // addition.
    if (after.Amount1 == 100) after.Amount1 = before.Amount1 + level.AddAmount1;
    if (after.Amount2 == 200) after.Amount2 = before.Amount2 + level.AddAmount2;

    auto u = FromImage<vp::UserRecord>(vpt::UserImage(before));
    auto s = FromImage<vp::BbsSettings>(vpt::BbsImage("X", {level}));
    vp::ValidationEntry v;
    ASSERT_TRUE(vp::bbs::ValidationFor(s, level.Letter, v));
    vp::ApplyValidation(u, v);
    // Comparing whole images also proves that the filler and the fields validation should leave
    // alone have not changed.
    EXPECT_EQ(Str(ToImage(u)), Str(vpt::UserImage(after)));
  }
}

TEST(SetSecurityValue, TakesTheTableEntryOfTheUsersLevel) {
  vpt::FixtureUser f;
  f.Security = 77;
  f.SecurityValue = 1;
  f.Filler = 0x99;
  // Every other entry holds 0xDEAD, so a lookup by a wrong index cannot give the expected value.
  std::vector<std::uint16_t> values(256, 0xDEAD);
  values[77] = 0x1234;
  auto s = FromImage<vp::BbsSettings>(vpt::BbsImage("X", {}, values));
  auto u = FromImage<vp::UserRecord>(vpt::UserImage(f));
  vp::SetSecurityValue(u, s);
  f.SecurityValue = 0x1234;
  EXPECT_EQ(Str(ToImage(u)), Str(vpt::UserImage(f)));
}

// ---- Files ----

using UserFile = TempDirFixture;

TEST_F(UserFile, ReadsTheFilesOfAFixtureBbs) {
  vpt::FixtureBbs bbs;
  for (int i = 1; i <= 3; ++i) {
    vpt::FixtureUser u;
    u.UserName = "USER " + std::to_string(i);
    u.RealName = "Real " + std::to_string(i);
    u.Phone = "555-000" + std::to_string(i);
    u.Filler = static_cast<std::uint8_t>(0xA0 + i);
    bbs.Users.push_back(u);
  }
  vpt::WriteBbs(Dir, bbs);

  vp::BbsSettings s;
  ASSERT_TRUE(vp::ReadSettingsRecord(Dir + "/RENEGADE.DAT", s.Bytes, vp::BbsSettingsSize));
  EXPECT_EQ(vp::bbs::DataPath(s), Dir + "/DATA/");
  vp::NodeRecord n;
  ASSERT_TRUE(vp::ReadSettingsRecord(Dir + "/DATA/NODE1.DAT", n.Bytes, vp::NodeRecordSize));
  EXPECT_EQ(vp::node::DropFileDir(n), Dir + "/NODE1/");
  EXPECT_EQ(vpt::ReadFile(Dir + "/NODE1/DORINFO1.DEF"), vpt::DropFileText(bbs.Drop));

  std::string users = Dir + "/DATA/USERS.DAT";
  // The lookup matches the real name without regard to case and returns a record number. Record 0
  // comes before the callers, so record 2 is bbs.Users[1].
  EXPECT_EQ(vp::FindUserRecord(users, "real 2"), 2);
  vp::UserRecord u;
  vp::ReadUserRecord(users, 2, u);
  EXPECT_EQ(Str(ToImage(u)), Str(vpt::UserImage(bbs.Users[1])));
  EXPECT_EQ(vp::user::PhoneNumber(u), "555-0002");
}

TEST_F(UserFile, AWriteBackCarriesTheBbsBytesAndTouchesOneRecord) {
  vpt::FixtureBbs bbs;
  vpt::FixtureUser a, b;
  a.UserName = "FIRST", a.Filler = 0x11;
  b.UserName = "SECOND", b.Tag = "T", b.Security = 10, b.Filler = 0xE7;
  bbs.Users = {a, b};
  vpt::FixtureLevel level;
  level.Letter = 'C', level.NewSecurity = 60, level.NewTag = "NEWTAG";
  level.NewStatusFlags[0] = 0x03, level.AddAmount1 = 7;
  bbs.Levels = {level};
  bbs.SecurityValues.assign(256, 0);
  bbs.SecurityValues[60] = 600;
  vpt::WriteBbs(Dir, bbs);
  std::string users = Dir + "/DATA/USERS.DAT";
  std::string original = vpt::ReadFile(users);

  vp::UserRecord u;
  vp::ReadUserRecord(users, 2, u);
  // Writing back an unchanged record must leave the file the same byte for byte, before a changed
  // record is tried.
  vp::WriteUserRecord(users, 2, u);
  EXPECT_EQ(vpt::ReadFile(users), original);

  vp::BbsSettings s;
  ASSERT_TRUE(vp::ReadSettingsRecord(Dir + "/RENEGADE.DAT", s.Bytes, vp::BbsSettingsSize));
  vp::ValidationEntry v;
  ASSERT_TRUE(vp::bbs::ValidationFor(s, 'C', v));
  vp::ApplyValidation(u, v);
  // This must follow ApplyValidation, since the table is read by the level now in the record: the
  // new level 60 gives 600, while the old level 10 would give 0.
  vp::SetSecurityValue(u, s);
  vp::WriteUserRecord(users, 2, u);

  vpt::FixtureUser expected = b;
  expected.Security = 60, expected.Tag = "NEWTAG", expected.StatusFlags[0] = 0x03;
  expected.Amount1 = 7, expected.SecurityValue = 600;
  // Records 0 and 1 are taken from the original file and record 2 from the expected user. The full
  // comparison also catches a file that has grown.
  std::string want = original.substr(0, 2 * vp::UserRecordSize) + Str(vpt::UserImage(expected));
  EXPECT_EQ(vpt::ReadFile(users), want);
}

// A missing settings file is reported by false, so the caller can go on, but one too short for the
// record ends the program with status 100. EXPECT_EXIT keeps that end in a child process.
TEST_F(UserFile, SettingsFileMissingOrShort) {
  char buffer[vp::NodeRecordSize];
  EXPECT_FALSE(vp::ReadSettingsRecord(Dir + "/NODE1.DAT", buffer, sizeof buffer));
  vpt::WriteFile(Dir + "/NODE1.DAT", std::string(100, 'x'));
  EXPECT_EXIT(vp::ReadSettingsRecord(Dir + "/NODE1.DAT", buffer, sizeof buffer),
              testing::ExitedWithCode(100), "");
}

// Unlike a missing settings file, a missing user file gives the caller no result to test: both the
// search and the read end the program with status 2.
TEST_F(UserFile, MissingUsersFileIsARunTimeError) {
  EXPECT_EXIT(vp::FindUserRecord(Dir + "/USERS.DAT", "X"), testing::ExitedWithCode(2), "");
  vp::UserRecord u;
  EXPECT_EXIT(vp::ReadUserRecord(Dir + "/USERS.DAT", 1, u), testing::ExitedWithCode(2), "");
}

// ---- FindUser ----

using FindUserTest = TempDirFixture;

// Joins one record image per pair, in order, so that a pair's place in the list is the record
// number the search should return.
std::string UsersFile(const std::vector<std::pair<std::string, std::string>> &names) {
  std::string out;
  for (const auto &[user, real] : names) {
    vpt::FixtureUser u;
    u.UserName = user;
    u.RealName = real;
    u.Filler = 0x20; // blanks after the names must not count
    out += Str(vpt::UserImage(u));
  }
  return out;
}

TEST_F(FindUserTest, Table) {
  std::string users = Dir + "/USERS.DAT";
  vpt::WriteFile(users, UsersFile({
                            {"GHOST", "ghost real"},  // 0: never a caller's record
                            {"JOHN SMITH", "Johnny"}, // 1
                            {"ALIAS", "mary jones"},  // 2
                            {"", "Empty User Name"},  // 3
                            {"SAM", "mary jones"},    // 4
                            {"TRAILING  ", "x"},      // 5: stored with blanks
                            {"PETE", ""},             // 6
                            {"\x8E"
                             "KE",
                             "\x84ke"}, // 7: code page letters stay as they are
                        }));
  // The last match wins, by either name: "MARY JONES" gives 4, not 2, and an empty name gives 6,
  // not 3. Blanks at the end of the searched name are dropped but stored ones are kept, so record
  // 5 cannot be found even by its exact text. Blanks in front or in the middle count.
  struct {
    const char *Name;
    int Want;
  } cases[] = {
      {"John Smith  ", 1},
      {"johnny", 1},
      {"MARY JONES", 4},
      {"Mary Jones   ", 4},
      {"empty user name", 3},
      {"Ghost", -1},
      {"ghost real", -1},
      {"", 6},
      {"   ", 6},
      {"TRAILING", -1},
      {"TRAILING  ", -1},
      {" JOHN SMITH", -1},
      {"JOHN  SMITH", -1},
      {"\x84KE", 7},
      {"\x8Eke", 7},
      {"\x84"
       "KE2",
       -1},
      {"Nobody", -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::FindUserRecord(users, c.Name), c.Want) << "name \"" << c.Name << "\"";
}

TEST_F(FindUserTest, FilesWithoutCallers) {
  std::string users = Dir + "/USERS.DAT";
  vpt::WriteFile(users, std::string(vp::UserRecordSize, '\0'));
  // The zeroed record 0 has an empty user name, which would match "" if that record were searched.
  EXPECT_EQ(vp::FindUserRecord(users, ""), -1);
  EXPECT_EQ(vp::FindUserRecord(users, "ANYONE"), -1);
  vpt::WriteFile(users, "");
  EXPECT_EQ(vp::FindUserRecord(users, ""), -1);
  // A torn last record is not a record.
  vpt::WriteFile(users, std::string(vp::UserRecordSize + 100, '\0'));
  // The 100 zero bytes after record 0 are enough to hold an empty user name, so "" would find
  // record 1 if the torn piece were counted.
  EXPECT_EQ(vp::FindUserRecord(users, ""), -1);
}

// The file is read many records at a time: the caller is found at every
// place in a file larger than any reading block, also with a torn tail, and
// of two matches the later one wins across blocks.
TEST_F(FindUserTest, EveryPlaceInALargeFile) {
  constexpr int Records = 100;
  std::string users = Dir + "/USERS.DAT";
  std::vector<std::pair<std::string, std::string>> names;
  for (int i = 0; i < Records; ++i)
    names.push_back({"USER " + std::to_string(i), "Real " + std::to_string(i)});
  // Starts at 1 because record 0 is not searched.
  for (int at = 1; at < Records; ++at) {
    auto withCaller = names;
    withCaller[at] = {"JOHN SMITH", "Johnny"};
    std::string image = UsersFile(withCaller);
    vpt::WriteFile(users, image);
    EXPECT_EQ(vp::FindUserRecord(users, "john smith"), at);
    vpt::WriteFile(users, image + std::string(100, 'J'));
    EXPECT_EQ(vp::FindUserRecord(users, "JOHNNY"), at);
  }
  auto twice = names;
  twice[3] = {"MARY", "x"};
  twice[Records - 3] = {"y", "mary"};
  vpt::WriteFile(users, UsersFile(twice));
  // Record 3 matches by user name and record 97 by real name; the later one wins although a
  // different field matched.
  EXPECT_EQ(vp::FindUserRecord(users, "Mary"), Records - 3);
  // "Real 0" stands only in record 0 and is not found, while record 99, the last in the file, is.
  EXPECT_EQ(vp::FindUserRecord(users, "Real 0"), -1);
  EXPECT_EQ(vp::FindUserRecord(users, "real 99"), 99);
}

} // namespace

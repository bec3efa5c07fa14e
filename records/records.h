// The BBS's binary records and the door's code records.
//
// Each record is kept as its whole byte image, with typed accessors at the
// field offsets (little-endian). Bytes that no program of ours reads belong
// to the BBS and are carried through every read and write unchanged.
#ifndef VERIPORT_RECORDS_RECORDS_H
#define VERIPORT_RECORDS_RECORDS_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/text.h"

namespace vp {

// ---- Texts of a byte image ----
// A text stored in a record image: length byte at p[0], characters after it.
// `width` is the field's character maximum; a length byte above it is taken
// as the width so that a damaged record can never read past its field.
inline std::string_view StoredText(const std::uint8_t *p, unsigned width) {
  unsigned n = p[0] <= width ? p[0] : width;
  return {reinterpret_cast<const char *>(p + 1), n};
}
// Writes a text into a record image field of `width` characters, cutting a
// longer value. Bytes after the last character keep whatever they held.
inline void StoreText(std::uint8_t *p, unsigned width, std::string_view s) {
  std::size_t n = s.size() < width ? s.size() : width;
  p[0] = static_cast<std::uint8_t>(n);
  if (n) std::memmove(p + 1, s.data(), n);
}

// ---- Little-endian fields of a byte image ----
inline std::uint16_t GetU16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int32_t GetI32(const std::uint8_t *p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}
inline void PutU16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutI32(std::uint8_t *p, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// ---- Record images ----

constexpr unsigned BbsSettingsSize = 9471;
constexpr unsigned NodeRecordSize = 948;
constexpr unsigned UserRecordSize = 1567;
constexpr unsigned ValidationEntrySize = 55;
constexpr unsigned CodeRecordSize = 12;

struct BbsSettings {
  std::uint8_t Bytes[BbsSettingsSize] = {};
};
struct NodeRecord {
  std::uint8_t Bytes[NodeRecordSize] = {};
};
struct UserRecord {
  std::uint8_t Bytes[UserRecordSize] = {};
};
struct ValidationEntry {
  std::uint8_t Bytes[ValidationEntrySize] = {};
};
struct CodeRecord {
  std::uint8_t Bytes[CodeRecordSize] = {};
};

// ---- BbsSettings (RENEGADE.DAT record 0) ----
namespace bbs {
constexpr unsigned DataPathOffset = 0;
constexpr unsigned SecurityValueTableOffset = 2307;
constexpr unsigned ValidationTableOffset = 7031;

// Directory of USERS.DAT and NODEn.DAT, used as a prefix as stored.
String DataPath(const BbsSettings &s);
std::uint16_t SecurityValue(const BbsSettings &s, std::uint8_t level);
// The entry of a level letter 'A' to 'Z'. False for any other letter: no
// entry outside the 26 is ever read.
bool ValidationFor(const BbsSettings &s, char letter, ValidationEntry &out);
} // namespace bbs

// ---- NodeRecord (NODEn.DAT record 0) ----
namespace node {
constexpr unsigned DropFileDirOffset = 130;
String DropFileDir(const NodeRecord &n);
} // namespace node

// ---- ValidationEntry ----
namespace validation {
constexpr unsigned NewSecurityOffset = 26;
constexpr unsigned NewSecondSecurityOffset = 27;
constexpr unsigned NewLetterFlagsOffset = 28;
constexpr unsigned NewStatusFlagsOffset = 32;
constexpr unsigned AddAmount1Offset = 37;
constexpr unsigned AddAmount2Offset = 41;
constexpr unsigned NewByteValueOffset = 43;
constexpr unsigned MergeLetterFlagsOffset = 44;
constexpr unsigned MergeStatusFlagsOffset = 45;
constexpr unsigned NewTagOffset = 46;

std::uint8_t NewSecurity(const ValidationEntry &v);
std::uint8_t NewSecondSecurity(const ValidationEntry &v);
const std::uint8_t *NewLetterFlags(const ValidationEntry &v); // 4 bytes
const std::uint8_t *NewStatusFlags(const ValidationEntry &v); // 3 bytes
std::int32_t AddAmount1(const ValidationEntry &v);
std::uint16_t AddAmount2(const ValidationEntry &v);
std::uint8_t NewByteValue(const ValidationEntry &v);
bool MergeLetterFlags(const ValidationEntry &v);
bool MergeStatusFlags(const ValidationEntry &v);
Text<8> NewTag(const ValidationEntry &v);
} // namespace validation

// ---- UserRecord (USERS.DAT) ----
namespace user {
constexpr unsigned UserNameOffset = 0;
constexpr unsigned RealNameOffset = 37;
constexpr unsigned PasswordOffset = 74;
constexpr unsigned PhoneNumberOffset = 95;
constexpr unsigned NoteOffset = 316;
constexpr unsigned TagOffset = 352;
constexpr unsigned StatusFlagsOffset = 370;
constexpr unsigned LetterFlagsOffset = 375;
constexpr unsigned SecurityValueOffset = 417;
constexpr unsigned SecurityOffset = 451;
constexpr unsigned SecondSecurityOffset = 452;
constexpr unsigned Amount1Offset = 1551;
constexpr unsigned Amount2Offset = 1559;
constexpr unsigned ByteValueOffset = 1563;

Text<36> UserName(const UserRecord &u);
void SetUserName(UserRecord &u, std::string_view name);
Text<36> RealName(const UserRecord &u);
Text<20> Password(const UserRecord &u);
// The BBS's width; read up to the length byte, never past the record.
String PhoneNumber(const UserRecord &u);
Text<35> Note(const UserRecord &u);
void SetNote(UserRecord &u, std::string_view note);
Text<8> Tag(const UserRecord &u);
std::uint16_t SecurityValue(const UserRecord &u);
std::uint8_t Security(const UserRecord &u);
std::uint8_t SecondSecurity(const UserRecord &u);
std::int32_t Amount1(const UserRecord &u);
std::int32_t Amount2(const UserRecord &u);
std::uint8_t ByteValue(const UserRecord &u);
} // namespace user

// ---- CodeRecord (10CODES.DAT, 25CODES.DAT) ----
namespace code {
Text<10> Code(const CodeRecord &c);
bool Used(const CodeRecord &c);
void SetUsed(CodeRecord &c, bool used);
// A new record: the code (cut to 10) and Used 0; unused bytes are zero.
// Store makes it in place (an importer fills a block of them).
inline void Store(CodeRecord &c, std::string_view code) {
  c = CodeRecord{};
  StoreText(c.Bytes, 10, code);
}
inline CodeRecord Make(std::string_view code) {
  CodeRecord c;
  Store(c, code);
  return c;
}
} // namespace code

// ---- Operations on the records ----

// Raises the user to the entry's settings (no file access).
void ApplyValidation(UserRecord &u, const ValidationEntry &v);
// SecurityValue := the table's value for the user's Security.
void SetSecurityValue(UserRecord &u, const BbsSettings &s);

} // namespace vp

#endif

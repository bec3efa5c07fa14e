/*
 * Reads and changes single fields inside the whole byte images of the BBS's records and the door's
 * code records. Nothing is cached: a getter goes to the image at each call, so a change shows in
 * the next read. Texts pass through StoredText, or through BoundedText where the field's width is
 * not known here. ApplyValidation and SetSecurityValue build on the getters to change a user's
 * image in memory, using an entry of the kind ValidationFor copies out of the settings.
 */
#include "records/records.h"

#include <cstring>

namespace vp {

namespace {

// A text whose width the BBS decides: the length byte says how many
// characters follow, but a damaged one must not take us past the record.
String BoundedText(const std::uint8_t *record, unsigned recordSize, unsigned offset) {
  // The offset must lie inside the record, or this unsigned subtraction wraps to a huge room. For
  // the drop file directory it gives 948 - 130 - 1 = 817, more than the 255 a length byte can
  // hold, so there the byte alone decides.
  unsigned room = recordSize - offset - 1;
  unsigned n = record[offset] <= room ? record[offset] : room;
  return String(std::string_view(reinterpret_cast<const char *>(record + offset + 1), n));
}

// Bits count from the lowest one of byte 0: bit 10 is byte 1, mask 0x04. No size is passed, so the
// caller keeps the bit inside its set.
bool BitOf(const std::uint8_t *set, unsigned bit) {
  return (set[bit / 8] >> (bit % 8)) & 1;
}
void SetBit(std::uint8_t *set, unsigned bit) {
  set[bit / 8] = static_cast<std::uint8_t>(set[bit / 8] | (1u << (bit % 8)));
}

} // namespace

// ---- BbsSettings ----
namespace bbs {
String DataPath(const BbsSettings &s) {
  return BoundedText(s.Bytes, BbsSettingsSize, DataPathOffset);
}
std::uint16_t SecurityValue(const BbsSettings &s, std::uint8_t level) {
  // Two bytes per level: level 255 reads at 2307 + 510 = 2817, still inside the image, so no level
  // needs a check.
  return GetU16(s.Bytes + SecurityValueTableOffset + 2u * level);
}
bool ValidationFor(const BbsSettings &s, char letter, ValidationEntry &out) {
  // On false, out keeps what it held.
  if (letter < 'A' || letter > 'Z') return false;
  // 'A' is entry 0, so 'C' starts at 7031 + 2 * 55 = 7141.
  std::memcpy(out.Bytes, s.Bytes + ValidationTableOffset + ValidationEntrySize * (letter - 'A'),
              ValidationEntrySize);
  return true;
}
} // namespace bbs

// ---- NodeRecord ----
namespace node {
String DropFileDir(const NodeRecord &n) {
  return BoundedText(n.Bytes, NodeRecordSize, DropFileDirOffset);
}
} // namespace node

// ---- ValidationEntry ----
namespace validation {
std::uint8_t NewSecurity(const ValidationEntry &v) {
  return v.Bytes[NewSecurityOffset];
}
std::uint8_t NewSecondSecurity(const ValidationEntry &v) {
  return v.Bytes[NewSecondSecurityOffset];
}
const std::uint8_t *NewLetterFlags(const ValidationEntry &v) {
  // Points into the entry itself, so it must not outlive v.
  return v.Bytes + NewLetterFlagsOffset;
}
const std::uint8_t *NewStatusFlags(const ValidationEntry &v) {
  return v.Bytes + NewStatusFlagsOffset;
}
std::int32_t AddAmount1(const ValidationEntry &v) {
  return GetI32(v.Bytes + AddAmount1Offset);
}
std::uint16_t AddAmount2(const ValidationEntry &v) {
  // Unsigned, unlike AddAmount1: 0xFFFF means 65535, not -1.
  return GetU16(v.Bytes + AddAmount2Offset);
}
std::uint8_t NewByteValue(const ValidationEntry &v) {
  return v.Bytes[NewByteValueOffset];
}
bool MergeLetterFlags(const ValidationEntry &v) {
  return v.Bytes[MergeLetterFlagsOffset] != 0;
}
bool MergeStatusFlags(const ValidationEntry &v) {
  return v.Bytes[MergeStatusFlagsOffset] != 0;
}
Text<8> NewTag(const ValidationEntry &v) {
  return Text<8>(StoredText(v.Bytes + NewTagOffset, 8));
}
} // namespace validation

// ---- UserRecord ----
namespace user {
Text<36> UserName(const UserRecord &u) {
  return Text<36>(StoredText(u.Bytes + UserNameOffset, 36));
}
void SetUserName(UserRecord &u, std::string_view name) {
  StoreText(u.Bytes + UserNameOffset, 36, name);
}
Text<36> RealName(const UserRecord &u) {
  return Text<36>(StoredText(u.Bytes + RealNameOffset, 36));
}
Text<20> Password(const UserRecord &u) {
  return Text<20>(StoredText(u.Bytes + PasswordOffset, 20));
}
String PhoneNumber(const UserRecord &u) {
  return BoundedText(u.Bytes, UserRecordSize, PhoneNumberOffset);
}
Text<35> Note(const UserRecord &u) {
  return Text<35>(StoredText(u.Bytes + NoteOffset, 35));
}
void SetNote(UserRecord &u, std::string_view note) {
  StoreText(u.Bytes + NoteOffset, 35, note);
}
Text<8> Tag(const UserRecord &u) {
  return Text<8>(StoredText(u.Bytes + TagOffset, 8));
}
std::uint16_t SecurityValue(const UserRecord &u) {
  return GetU16(u.Bytes + SecurityValueOffset);
}
std::uint8_t Security(const UserRecord &u) {
  return u.Bytes[SecurityOffset];
}
std::uint8_t SecondSecurity(const UserRecord &u) {
  return u.Bytes[SecondSecurityOffset];
}
std::int32_t Amount1(const UserRecord &u) {
  return GetI32(u.Bytes + Amount1Offset);
}
std::int32_t Amount2(const UserRecord &u) {
  return GetI32(u.Bytes + Amount2Offset);
}
std::uint8_t ByteValue(const UserRecord &u) {
  return u.Bytes[ByteValueOffset];
}
} // namespace user

// ---- CodeRecord ----
namespace code {
Text<10> Code(const CodeRecord &c) {
  return Text<10>(StoredText(c.Bytes, 10));
}
bool Used(const CodeRecord &c) {
  // Byte 0 is the code's length, 1 to 10 its characters, 11 this mark; any value but zero counts
  // as used.
  return c.Bytes[11] != 0;
}
void SetUsed(CodeRecord &c, bool used) {
  c.Bytes[11] = used ? 1 : 0;
}
} // namespace code

// ---- Operations ----

void ApplyValidation(UserRecord &u, const ValidationEntry &v) {
  using namespace user;
  std::uint8_t *status = u.Bytes + StatusFlagsOffset;
  std::uint8_t *letters = u.Bytes + LetterFlagsOffset;
  std::uint8_t oldStatus[3];
  // Saved before the flags are written, since the replacing branch below overwrites all 24 bits
  // and still needs the old ones.
  std::memcpy(oldStatus, status, 3);

  u.Bytes[SecurityOffset] = validation::NewSecurity(v);
  u.Bytes[SecondSecurityOffset] = validation::NewSecondSecurity(v);
  // Both sums are taken modulo 2^32, as the BBS's 32-bit counters wrap.
  PutI32(u.Bytes + Amount1Offset,
         static_cast<std::int32_t>(static_cast<std::uint32_t>(Amount1(u)) +
                                   static_cast<std::uint32_t>(validation::AddAmount1(v))));
  PutI32(u.Bytes + Amount2Offset, static_cast<std::int32_t>(static_cast<std::uint32_t>(Amount2(u)) +
                                                            validation::AddAmount2(v)));
  u.Bytes[ByteValueOffset] = validation::NewByteValue(v);
  Text<8> tag = validation::NewTag(v);
  // An entry with an empty tag leaves the user's tag as it is.
  if (!tag.Empty()) StoreText(u.Bytes + TagOffset, 8, tag.View());

  const std::uint8_t *newStatus = validation::NewStatusFlags(v);
  if (validation::MergeStatusFlags(v)) {
    // Merging only switches bits on, and the user's bits 10 to 19 are left out of it.
    for (unsigned e = 0; e < 24; ++e)
      if ((e < 10 || e > 19) && BitOf(newStatus, e)) SetBit(status, e);
  } else {
    std::memcpy(status, newStatus, 3);
    // The copy has just overwritten the user's own bits 10 to 19; those that were set are set
    // again.
    for (unsigned e = 10; e <= 19; ++e)
      if (BitOf(oldStatus, e)) SetBit(status, e);
  }

  const std::uint8_t *newLetters = validation::NewLetterFlags(v);
  if (validation::MergeLetterFlags(v)) {
    // '@' is bit 0, 'A' bit 1 and 'Z' bit 26. Merging adds these 27 bits only, while the copy
    // below replaces all 32.
    for (unsigned c = '@'; c <= 'Z'; ++c)
      if (BitOf(newLetters, c - '@')) SetBit(letters, c - '@');
  } else {
    std::memcpy(letters, newLetters, 4);
  }
}

void SetSecurityValue(UserRecord &u, const BbsSettings &s) {
  // Looks up by the Security now in the image, so it has to run after ApplyValidation has changed
  // that byte, which does not update this value itself.
  PutU16(u.Bytes + user::SecurityValueOffset, bbs::SecurityValue(s, user::Security(u)));
}

} // namespace vp

// NAMESYNC: sets every user's name to the real name in capitals.
#include "tools/namesync/namesync.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/plainout.h"
#include "records/records.h"
#include "records/userfile.h"
#include "tools/shared/tool.h"

namespace {

constexpr std::string_view Version = "NAMESYNC 1.0";
constexpr std::string_view Usage =
    R"(Usage: NAMESYNC
       NAMESYNC --help | --version
Sets the user name of every record of USERS.DAT, record 0 included, to the
user's real name in capitals, in place and without asking. Run it in the
main Renegade directory (the one that holds RENEGADE.DAT); USERS.DAT is the
one in RENEGADE.DAT's data directory. Other parameters are ignored.
Exit codes: 0 done, 1 no RENEGADE.DAT here, 2 or more a file error.
)";

// The user name already is the real name in capitals, its length byte
// included: the conversion would write the record back unchanged.
bool Converted(const vp::UserRecord &u) {
  using namespace vp::user;
  const std::uint8_t *name = u.Bytes + UserNameOffset, *real = u.Bytes + RealNameOffset;
  unsigned size = std::min<unsigned>(real[0], 36);
  if (name[0] != size) return false;
  for (unsigned i = 1; i <= size; ++i)
    if (name[i] != static_cast<std::uint8_t>(vp::UpCaseChar(static_cast<char>(real[i]))))
      return false;
  return true;
}

void Convert(vp::UserRecord &u) {
  using namespace vp;
  user::SetUserName(u, UpCaseText(user::RealName(u).View()).View());
}

// USERS.DAT is read a block at a time under a shared lock of the block,
// and converted a chunk at a time: read again and written back under one
// exclusive lock of the chunk, which a door waiting for its record waits
// no longer for than for one record's lock, read, write and unlock.
constexpr long BlockRecords = 32;
constexpr long ChunkRecords = vp::tools::NamesyncChunkRecords;
constexpr unsigned NameField = 37; // the user name's length byte and characters
// Under the lock only the bytes that decide and make the change are moved:
// every record of a chunk whole but the last, of the last its names.
constexpr unsigned NamesEnd = vp::user::RealNameOffset + 37;
struct Block {
  vp::UserRecord Records[BlockRecords];
  std::uint8_t OldNames[BlockRecords][NameField]; // as read, before the conversion
  long First = 0, Count = 0;
};
Block Users;

void KeepOldName(long i) {
  std::memcpy(Users.OldNames[i], Users.Records[i].Bytes + vp::user::UserNameOffset, NameField);
}

// Narrows lo..hi of the block to the first and last record whose name
// must change; false when none must.
bool NamesToChange(long &lo, long &hi) {
  while (lo <= hi && Converted(Users.Records[lo]))
    ++lo;
  while (hi >= lo && Converted(Users.Records[hi]))
    --hi;
  return lo <= hi;
}

// Converts records lo..hi, read under their exclusive lock just now, and
// writes back those from the first to the last that changed with one write.
bool ConvertHeld(vp::dos::RecordFile &f, long lo, long hi) {
  for (long i = lo; i <= hi; ++i)
    KeepOldName(i);
  if (!NamesToChange(lo, hi)) return false;
  for (long i = lo; i <= hi; ++i)
    if (!Converted(Users.Records[i])) Convert(Users.Records[i]);
  vp::dos::RewriteFields(f, Users.First + lo, hi - lo + 1, Users.Records + lo,
                         vp::user::UserNameOffset, NameField, Users.OldNames + lo);
  return true;
}

// Record by record, each under its own lock: a door holds one of them, and
// the others are not kept waiting for it.
void ConvertOneByOne(vp::dos::RecordFile &f, long lo, long hi) {
  using namespace vp;
  static UserRecord old;
  for (long i = lo; i <= hi; ++i) {
    if (Converted(Users.Records[i])) continue;
    long n = Users.First + i;
    dos::LockRecord(f, n, dos::Lock::Exclusive);
    dos::ReadRecord(f, n, old.Bytes, dos::Lock::None);
    Users.Records[i] = old;
    KeepOldName(i);
    Convert(Users.Records[i]);
    if (!Converted(old)) dos::RewriteRecord(f, n, Users.Records[i].Bytes, old.Bytes);
    dos::UnlockRecord(f, n);
  }
}

// Records lo..hi of the block; `known`: the block's shared read is in
// Users. True when it wrote.
bool ConvertChunk(vp::dos::RecordFile &f, long lo, long hi, bool known) {
  using namespace vp;
  if (known && !NamesToChange(lo, hi)) return false;
  long n = Users.First + lo, count = hi - lo + 1;
  // Read again under the lock: a door may have written one since.
  if (dos::TryLockRecords(f, n, count, dos::Lock::Exclusive)) {
    dos::ReadRecordsUpTo(f, n, count, NamesEnd, Users.Records + lo);
    bool wrote = ConvertHeld(f, lo, hi);
    dos::UnlockRecords(f, n, count);
    return wrote;
  }
  if (!known) {
    dos::ReadRecords(f, n, count, Users.Records + lo);
    for (long i = lo; i <= hi; ++i)
      KeepOldName(i);
    if (!NamesToChange(lo, hi)) return false;
  }
  ConvertOneByOne(f, lo, hi);
  return true;
}

// True when it wrote. While the blocks before had names to change
// (`writing`), the block's shared read is left out: each chunk is read
// under its exclusive lock alone.
bool ConvertBlock(vp::dos::RecordFile &f, bool writing) {
  using namespace vp;
  bool known = !writing;
  if (known) {
    dos::ReadRecords(f, Users.First, Users.Count, Users.Records);
    for (long i = 0; i < Users.Count; ++i)
      KeepOldName(i);
  }
  bool wrote = false;
  for (long lo = 0; lo < Users.Count; lo += ChunkRecords)
    wrote |= ConvertChunk(f, lo, std::min(lo + ChunkRecords, Users.Count) - 1, known);
  return wrote;
}

void ShowBlock() {
  using namespace vp;
  for (long i = 0; i < Users.Count; ++i) {
    plainout::Put("Converting ");
    // Both come from a caller's sign-up.
    plainout::PutShown(StoredText(Users.OldNames[i], 36));
    plainout::Put(" to ");
    plainout::PutShown(user::RealName(Users.Records[i]).View());
    plainout::Put("...Record #");
    plainout::PutNumber(Users.First + i);
    plainout::Put(".\n");
  }
}

} // namespace

namespace vp::tools {

int Namesync(int argc, char **argv) {
  using namespace vp;
  if (Start(argc, argv, Usage, Version)) return 0;
  plainout::Put(" - Sets each user name to the real name for Veriport\n\n");

  String usersName = UsersFileName();
  dos::RecordFile users;
  dos::OpenRecordsOrFail(users, usersName.View(), UserRecordSize, dos::Access::ReadWrite);
  long count = dos::RecordCount(users);

  // An upgrade a door writes meanwhile is not lost, a block already
  // converted is not written at all, and output that stalls (a stopped
  // terminal, a pipe nobody reads) holds no lock.
  static_assert(sizeof(UserRecord) == UserRecordSize);
  bool writing = false;
  for (long first = 0; first < count; first += BlockRecords) {
    Users.First = first;
    Users.Count = std::min(BlockRecords, count - first);
    writing = ConvertBlock(users, writing);
    ShowBlock();
    program::CheckSignals();
  }
  dos::CloseRecords(users);

  EndUserRun(count);
}

} // namespace vp::tools

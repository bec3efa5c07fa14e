// NAMESYNC: sets every user's name to the real name in capitals.
#include "tools/namesync/namesync.h"

#include <algorithm>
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
  using namespace vp;
  Text<36> name = UpCaseText(user::RealName(u).View());
  return u.Bytes[user::UserNameOffset] == name.Size() && user::UserName(u) == name;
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

  // Read a block at a time under a shared lock of it (one read's time); a
  // record whose name must change is read again and written back under
  // its own exclusive lock, and only for that: an upgrade that a door on
  // another node writes to it meanwhile waits for us and is not lost, a
  // record already converted is not written at all, and output that stalls
  // (a stopped terminal, a pipe nobody reads) holds no lock.
  constexpr long BlockRecords = 32;
  static_assert(sizeof(UserRecord) == UserRecordSize);
  static UserRecord block[BlockRecords];
  static UserRecord u, old;
  for (long first = 0; first < count; first += BlockRecords) {
    long inBlock = std::min(BlockRecords, count - first);
    dos::ReadRecords(users, first, inBlock, block);
    for (long i = 0; i < inBlock; ++i) {
      long n = first + i;
      const UserRecord *shown = &block[i];
      if (!Converted(block[i])) {
        dos::LockRecord(users, n, dos::Lock::Exclusive);
        dos::ReadRecord(users, n, old.Bytes, dos::Lock::None);
        u = old;
        user::SetUserName(u, UpCaseText(user::RealName(u).View()).View());
        if (!Converted(old)) dos::RewriteRecord(users, n, u.Bytes, old.Bytes);
        dos::UnlockRecord(users, n);
        shown = &old;
      }
      plainout::Put("Converting ");
      // Both come from a caller's sign-up.
      plainout::PutShown(user::UserName(*shown).View());
      plainout::Put(" to ");
      plainout::PutShown(user::RealName(*shown).View());
      plainout::Put("...Record #");
      plainout::PutNumber(n);
      plainout::Put(".\n");
      program::CheckSignals();
    }
  }
  dos::CloseRecords(users);

  EndUserRun(count);
}

} // namespace vp::tools

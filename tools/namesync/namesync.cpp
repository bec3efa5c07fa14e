// NAMESYNC: sets every user's name to the real name in capitals.
#include "tools/namesync/namesync.h"

#include <cstdio>
#include <string_view>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/safeprint.h"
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

} // namespace

namespace vp::tools {

int Namesync(int argc, char **argv) {
  using namespace vp;
  if (Start(argc, argv, Usage, Version)) return 0;
  Out(" - Sets each user name to the real name for Veriport\n\n");

  String usersName = UsersFileName();
  dos::RecordFile users;
  dos::OpenRecordsOrFail(users, usersName.View(), UserRecordSize, dos::Access::ReadWrite);
  long count = dos::RecordCount(users);

  static UserRecord u, old;
  for (long n = 0; n < count; ++n) {
    // One exclusive lock from the read to the write-back, and only for
    // them: an upgrade that a door on another node writes to this record
    // meanwhile waits for us and is not lost, and output that stalls (a
    // stopped terminal, a pipe nobody reads) holds no lock.
    dos::LockRecord(users, n, dos::Lock::Exclusive);
    dos::ReadRecord(users, n, old.Bytes, dos::Lock::None);
    u = old;
    Text<36> oldName = user::UserName(u), realName = user::RealName(u);
    user::SetUserName(u, UpCaseText(realName.View()).View());
    dos::RewriteRecord(users, n, u.Bytes, old.Bytes);
    dos::UnlockRecord(users, n);

    Out("Converting ");
    // Both come from a caller's sign-up.
    safeprint::Print(stdout, oldName.View());
    Out(" to ");
    safeprint::Print(stdout, realName.View());
    Out("...Record #");
    OutNumber(n);
    Out(".\n");
    program::CheckSignals();
  }
  dos::CloseRecords(users);

  EndUserRun(count);
}

} // namespace vp::tools

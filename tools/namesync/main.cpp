// NAMESYNC: sets every user's name to the real name in capitals.
#include <cstdio>
#include <string_view>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/safeprint.h"
#include "records/records.h"
#include "records/userfile.h"

namespace {

void Out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

} // namespace

int main() {
  using namespace vp;
  program::InstallSignalHandlers();
  Out("NAMESYNC 1.0 - Sets each user name to the real name for Veriport\n\n");

  static BbsSettings settings;
  if (!ReadSettingsRecord("RENEGADE.DAT", settings.Bytes, BbsSettingsSize)) {
    Out("MUST Be Run From Your Main Renegade Directory!\n");
    program::Halt(program::ExitError);
  }

  String usersName = bbs::DataPath(settings);
  usersName += "USERS.DAT";
  dos::RecordFile users;
  dos::OpenRecordsOrFail(users, usersName.View(), UserRecordSize, dos::Access::ReadWrite);
  long count = dos::RecordCount(users);

  static UserRecord u, old;
  char number[24];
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
    std::snprintf(number, sizeof number, "%ld", n);
    Out("...Record #");
    Out(number);
    Out(".\n");
    program::CheckSignals();
  }
  dos::CloseRecords(users);

  std::snprintf(number, sizeof number, "%ld", count > 1 ? count - 1 : 0);
  Out("\nTotal Users Processed - ");
  Out(number);
  Out("\n");
  program::Halt(program::ExitNormal);
}

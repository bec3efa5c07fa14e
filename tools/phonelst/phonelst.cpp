// PHONELST: writes every user's phone number into a called-numbers file.
#include "tools/phonelst/phonelst.h"

#include <algorithm>
#include <string_view>

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/plainout.h"
#include "records/records.h"
#include "records/userfile.h"
#include "tools/shared/tool.h"

namespace {

constexpr std::string_view Version = "PHONELST 1.0";
constexpr std::string_view Usage =
    R"(Usage: PHONELST <Outputfile>
       PHONELST --help | --version
Writes the phone number of every user of USERS.DAT, one a line, to
<Outputfile> (replaced when it exists); users without a number write
nothing. The file has the form of the door's CALLEDFILE. Run it in the main
Renegade directory (the one that holds RENEGADE.DAT).
Exit codes: 0 done, 1 no <Outputfile> given or no RENEGADE.DAT here,
2 or more a file error.
)";

} // namespace

namespace vp::tools {

int Phonelst(int argc, char **argv) {
  using namespace vp;
  if (Start(argc, argv, Usage, Version)) return 0;
  plainout::Put(" - Phone number list of the user base for Veriport\n");
  if (argc < 2) {
    plainout::Put("PHONELST <Outputfile>\n");
    program::Halt(program::ExitError);
  }
  std::string_view outputName = argv[1];
  plainout::Put("\n");

  String usersName = UsersFileName();
  dos::RecordFile users;
  dos::OpenRecordsOrFail(users, usersName.View(), UserRecordSize, dos::Access::Read);
  long count = dos::RecordCount(users);

  static dos::OwnText output;
  dos::CreateOwnText(output, outputName);
  // Read a block at a time, as FindUser does: the list is a snapshot of
  // records, not a system call per record.
  constexpr long BlockRecords = 32;
  static_assert(sizeof(UserRecord) == UserRecordSize);
  static UserRecord block[BlockRecords];
  for (long first = 1; first < count; first += BlockRecords) {
    long inBlock = std::min(BlockRecords, count - first);
    dos::ReadRecords(users, first, inBlock, block);
    for (long i = 0; i < inBlock; ++i) {
      const UserRecord &u = block[i];
      String phone = user::PhoneNumber(u);
      // Both come from a caller's sign-up.
      plainout::PutShown(user::UserName(u).View());
      plainout::Put(" # ");
      plainout::PutShown(phone.View());
      plainout::Put(", Record #");
      plainout::PutNumber(first + i);
      plainout::Put(".\n");
      // Each number is in the file before the next record is shown, so a
      // failure, a signal or a kill part way leaves a usable list of the
      // users before it.
      if (!phone.Empty()) dos::AppendOwnLine(output, phone.View());
      program::CheckSignals();
    }
  }
  dos::CloseRecords(users);
  dos::CloseOwnText(output);

  EndUserRun(count);
}

} // namespace vp::tools

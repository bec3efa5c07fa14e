/*
 * Finds, reads and writes whole user records by number, and reads the first record of a settings
 * file. FindUserRecord turns a name into the number that ReadUserRecord and WriteUserRecord take.
 */
#include "records/userfile.h"

#include <algorithm>

#include "platform/files/files.h"

namespace vp {

bool ReadSettingsRecord(std::string_view path, void *buffer, unsigned size, int *error) {
  dos::RecordFile f;
  if (!dos::OpenRecords(f, path, size, dos::Access::Read, error)) return false;
  dos::ReadRecord(f, 0, buffer);
  dos::CloseRecords(f);
  return true;
}

long FindUserRecord(std::string_view usersPath, std::string_view name) {
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  String wanted = UpCaseText(name);

  dos::RecordFile f;
  dos::OpenRecordsOrFail(f, usersPath, UserRecordSize, dos::Access::Read);
  long count = dos::RecordCount(f);
  long result = -1;
  // Read a block at a time: a BBS with many users is searched at the speed
  // of reading the file, not of a system call per record.
  constexpr long BlockRecords = 128;
  static_assert(sizeof(UserRecord) == UserRecordSize);
  // Static because 128 records of 1567 bytes are about 200 KB, too much for a stack frame; calls
  // therefore share it and must not overlap.
  static UserRecord block[BlockRecords];
  auto same = [&wanted](const Text<36> &name) {
    return name.Size() == wanted.Size() && UpCaseText(name.View()) == wanted;
  };
  // Starts at 1, so record 0 is never matched. With 300 records the blocks start at 1, 129 and
  // 257, the last holding 43.
  for (long first = 1; first < count; first += BlockRecords) {
    long n = std::min(BlockRecords, count - first);
    dos::ReadRecords(f, first, n, block);
    // No early exit: a later match replaces an earlier one, which makes the highest record win.
    for (long i = 0; i < n; ++i)
      if (same(user::UserName(block[i])) || same(user::RealName(block[i]))) result = first + i;
  }
  dos::CloseRecords(f);
  return result;
}

void ReadUserRecord(std::string_view usersPath, long n, UserRecord &u) {
  dos::RecordFile f;
  dos::OpenRecordsOrFail(f, usersPath, UserRecordSize, dos::Access::ReadWrite);
  // The record must exist; a -1 from FindUserRecord has to be caught before this call.
  dos::ReadRecord(f, n, u.Bytes);
  dos::CloseRecords(f);
}

void WriteUserRecord(std::string_view usersPath, long n, const UserRecord &u) {
  dos::RecordFile f;
  dos::OpenRecordsOrFail(f, usersPath, UserRecordSize, dos::Access::ReadWrite);
  dos::WriteRecord(f, n, u.Bytes);
  dos::CloseRecords(f);
}

} // namespace vp

#include "records/userfile.h"

#include "platform/files.h"

namespace vp {

namespace {

void OpenOrFail(dos::RecordFile &f, std::string_view path, unsigned size, dos::Access access) {
  int error = dos::FileNotFound;
  if (!dos::OpenRecords(f, path, size, access, &error)) dos::RunError(error, path);
}

} // namespace

bool ReadSettingsRecord(std::string_view path, void *buffer, unsigned size) {
  dos::RecordFile f;
  if (!dos::OpenRecords(f, path, size, dos::Access::Read)) return false;
  dos::ReadRecord(f, 0, buffer);
  dos::CloseRecords(f);
  return true;
}

int FindUser(std::string_view usersPath, std::string_view name) {
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  String wanted = UpCaseText(name);

  dos::RecordFile f;
  OpenOrFail(f, usersPath, UserRecordSize, dos::Access::Read);
  long count = dos::RecordCount(f);
  int result = -1;
  UserRecord u;
  for (long n = 1; n < count; ++n) {
    dos::ReadRecord(f, n, u.Bytes);
    if (UpCaseText(user::UserName(u).View()) == wanted ||
        UpCaseText(user::RealName(u).View()) == wanted)
      result = static_cast<int>(n);
  }
  dos::CloseRecords(f);
  return result;
}

void ReadUser(std::string_view usersPath, int n, UserRecord &u) {
  dos::RecordFile f;
  OpenOrFail(f, usersPath, UserRecordSize, dos::Access::ReadWrite);
  dos::ReadRecord(f, n, u.Bytes);
  dos::CloseRecords(f);
}

void WriteUser(std::string_view usersPath, int n, const UserRecord &u) {
  dos::RecordFile f;
  OpenOrFail(f, usersPath, UserRecordSize, dos::Access::ReadWrite);
  dos::WriteRecord(f, n, u.Bytes);
  dos::CloseRecords(f);
}

} // namespace vp

#include "door/bbsfiles.h"

#include <string>

#include "door/helpers.h"
#include "door/state.h"
#include "platform/files/files.h"
#include "platform/os/program.h"
#include "records/userfile.h"

namespace vp {

void LoadBbsSettings() {
  String path(TheConfig.RenegadeDir);
  // A Linux directory may end in '/', which is as good as '\'; one that
  // does not gets its own kind of separator, so that a report reads true.
  char last = path.Empty() ? 0 : path[path.Size() - 1];
  bool linuxPath = path.View().find('/') != std::string_view::npos &&
                   path.View().find('\\') == std::string_view::npos;
  if (last != '\\' && last != '/') path += linuxPath ? '/' : '\\';
  path += "RENEGADE.DAT";
  int error = dos::FileNotFound;
  if (!ReadSettingsRecord(path.View(), Bbs.TheBbsSettings.Bytes, BbsSettingsSize, &error)) {
    ShowNotice("VPV Error; RENEGADE.DAT File Not Found.");
    // The notice keeps its words; the line below says what really failed.
    // An unmapped drive is the usual first stumble on Linux: name its variable.
    std::string var = dos::DriveVariable(path.View()), mapped, detail;
    int mapError = 0;
    String why;
    if (!var.empty() && !dos::MapPath(path.View(), mapped, &mapError, &detail) &&
        detail.find(var) != std::string::npos) {
      why = "RENEGADEDIR: ";
      why += detail;
    } else {
      why = path;
      why += ": ";
      why += dos::ErrorText(error);
    }
    ShowNotice(why.View());
    program::Halt(program::ExitError);
  }
  Bbs.UsersPath = bbs::DataPath(Bbs.TheBbsSettings);
  Bbs.UsersPath += "USERS.DAT";
}

String NodeFileName(std::uint8_t node) {
  String name = bbs::DataPath(Bbs.TheBbsSettings);
  name += "NODE";
  name += IntToText(node).View();
  name += ".DAT";
  return name;
}

void LoadNodeRecord(std::uint8_t node) {
  String name = NodeFileName(node);
  dos::RecordFile f;
  dos::OpenRecordsOrFail(f, name.View(), NodeRecordSize, dos::Access::Read);
  dos::ReadRecord(f, 0, Bbs.TheNodeRecord.Bytes);
  dos::CloseRecords(f);
}

long FindUser(std::string_view name) {
  return FindUserRecord(Bbs.UsersPath.View(), name);
}
void ReadUser(long n) {
  ReadUserRecord(Bbs.UsersPath.View(), n, Caller.TheUser);
}
void WriteUser(long n) {
  WriteUserRecord(Bbs.UsersPath.View(), n, Caller.TheUser);
}

} // namespace vp

/*
 * Goes once through the four screening settings and tries to open each named file, because the
 * screening itself passes over a file it cannot open without a word.
 */
#include "door/screenfiles.h"

#include "door/config.h"
#include "platform/files/files.h"
#include "runtime/notice.h"
#include "runtime/session.h"

namespace vp {

namespace {

// Path is a pointer to member, so one loop can read each setting out of TheConfig. CreatedLater
// marks a file whose absence is no error.
struct ScreeningSetting {
  std::string_view Key;
  Text<79> DoorConfig::*Path;
  bool CreatedLater;
};

constexpr std::size_t SettingCount = 4;
constexpr ScreeningSetting Settings[SettingCount] = {
    {"BADFILE", &DoorConfig::BadNumberFile, false},
    {"CALLEDFILE", &DoorConfig::CalledFile, true},
    {"BADNAMEFILE", &DoorConfig::BadNameFile, false},
    {"PHONECTL", &DoorConfig::PhoneControlFile, false},
};

void Say(const String &text) {
  ShowNotice(text.View());
  LogLine(text.View());
}

} // namespace

void CheckScreeningFiles() {
  for (const ScreeningSetting &s : Settings) {
    const Text<79> &path = TheConfig.*s.Path;
    // No `continue` here: a cut path is still tried below, so one setting can give two notices.
    if (ConfigValueCut(s.Key)) {
      String text(s.Key);
      text += ": the path is longer than 79 characters and was cut to \"";
      text += path.View();
      text += "\".";
      Say(text);
    }
    if (path.Empty()) continue;
    dos::TextReader r;
    int error = 0;
    if (dos::OpenText(r, path.View(), &error)) {
      dos::CloseText(r);
      continue;
    }
    // Only "not found" is excused; another error, such as a refused access, is still reported.
    if (s.CreatedLater && error == dos::FileNotFound) continue;
    String text(s.Key);
    text += ": \"";
    text += path.View();
    text += "\" cannot be opened (";
    text += dos::ErrorText(error);
    text += "); it screens nothing.";
    Say(text);
  }
}

} // namespace vp

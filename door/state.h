// The verifier's door-wide state, one record per concern, one instance each
// for the whole run.
#ifndef VERIPORT_DOOR_STATE_H
#define VERIPORT_DOOR_STATE_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "door/config.h"
#include "door/version.h"
#include "records/records.h"

namespace vp {

// What the command line asked for. (The A switch sets PlainLocalDisplay of
// runtime/display.h.)
struct CommandLine {
  std::uint8_t NodeNumber = 1;
  bool DirectCallback = false;
  bool DirectPassword = false;
  bool DirectCodes = false;
  String DropFile; // --dropfile's path; empty: the node's
};
extern CommandLine Command;

// The caller: drop-file name, USERS.DAT record number and record.
struct CallerState {
  String CallerName;
  long CallerRecordNumber = -1;
  UserRecord TheUser;
};
extern CallerState Caller;

// The BBS's files, read once at start, read-only afterwards.
struct BbsState {
  BbsSettings TheBbsSettings;
  NodeRecord TheNodeRecord;
  String UsersPath; // DataPath + "USERS.DAT", set by LoadBbsSettings
};
extern BbsState Bbs;

} // namespace vp

#endif

// The verifier's door-wide state: one instance each for the whole run.
#ifndef VERIPORT_DOOR_STATE_H
#define VERIPORT_DOOR_STATE_H

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "door/config.h"
#include "records/records.h"

namespace vp {

constexpr std::string_view VersionText = "1.02.xT";

// Command line.
extern std::uint8_t NodeNumber;
extern bool DirectCallback;
extern bool DirectPassword;
extern bool DirectCodes;
// (The A switch sets PlainLocalDisplay of runtime/display.h.)

// The caller: drop-file name, USERS.DAT record number and record.
extern String CallerName;
extern long CallerRecordNumber;
extern UserRecord TheUser;

// Read once at start, read-only afterwards.
extern BbsSettings TheBbsSettings;
extern NodeRecord TheNodeRecord;
extern DoorConfig TheConfig;
// DataPath + "USERS.DAT", set by LoadBbsSettings.
extern String UsersPath;

// The last menu key, upper-cased.
extern std::uint8_t MenuKey;
// Shared entry buffer of the call-back and upgrade services.
extern String EntryBuffer;

} // namespace vp

#endif

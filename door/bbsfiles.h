// The BBS's files as the door uses them: RENEGADE.DAT, NODEn.DAT and the
// caller's record in USERS.DAT.
#ifndef VERIPORT_DOOR_BBSFILES_H
#define VERIPORT_DOOR_BBSFILES_H

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vp {

// RENEGADE.DAT from RenegadeDir into Bbs.TheBbsSettings, and Bbs.UsersPath from its
// DataPath. Ends the program with exit code 1 when the file is missing.
void LoadBbsSettings();
// NODEn.DAT record 0 into Bbs.TheNodeRecord; a missing file is a run-time error.
void LoadNodeRecord(std::uint8_t node);
String NodeFileName(std::uint8_t node);

// USERS.DAT at Bbs.UsersPath; ReadUser and WriteUser move Caller.TheUser.
long FindUser(std::string_view name);
void ReadUser(long n);
void WriteUser(long n);

} // namespace vp

#endif

// USERS.DAT and the BBS's settings files: whole-record access by name.
//
// Each operation opens the file, transfers whole records and closes it
// again, so no file is held open between operations. A failure to open,
// read or write ends the program with a run-time error.
#ifndef VERIPORT_RECORDS_USERFILE_H
#define VERIPORT_RECORDS_USERFILE_H

#include <string_view>

#include "records/records.h"

namespace vp {

// Reads record 0 of a settings file (RENEGADE.DAT, NODEn.DAT). False when
// the file cannot be opened (*error, when given, then says why, as a DOS
// error number); a short file is a run-time error.
bool ReadSettingsRecord(std::string_view path, void *buffer, unsigned size, int *error = nullptr);

// The highest record 1..N-1 whose UserName or RealName equals `name` after
// its trailing blanks are cut and both are upper-cased; -1 when none does.
// Record numbers are as wide as the file: any record of USERS.DAT.
long FindUserRecord(std::string_view usersPath, std::string_view name);
void ReadUserRecord(std::string_view usersPath, long n, UserRecord &u);
void WriteUserRecord(std::string_view usersPath, long n, const UserRecord &u);

} // namespace vp

#endif

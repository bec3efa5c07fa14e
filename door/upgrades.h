// The 1-900 codes, the auto-validation password and the help menu.
#ifndef VERIPORT_DOOR_UPGRADES_H
#define VERIPORT_DOOR_UPGRADES_H

#include <string_view>

namespace vp {

enum class CodeAmount { Ten, TwentyFive };

// Asks for a code of the amount and, when it is redeemed, raises the caller
// to the amount's level. Only called when that level is configured.
void EnterUpgradeCode(CodeAmount amount);
void EnterValidationPassword();
void ShowHelpMenu();

// A level letter outside 'A' to 'Z' has no entry in RENEGADE.DAT: tells the
// caller the upgrade is not configured and logs the letter. The service
// then upgrades (and redeems) nothing.
void ReportBadLevel(char letter);

// Marks the first unredeemed record of `code` (letter case aside) in the
// code file as used. False when there is none, also when the file is
// missing. Each record is tested and written under its own exclusive lock,
// so no two nodes can both redeem one record.
bool RedeemCode(std::string_view fileName, std::string_view code);

} // namespace vp

#endif

#include "door/state.h"

namespace vp {

std::uint8_t NodeNumber = 1;
bool DirectCallback = false;
bool DirectPassword = false;
bool DirectCodes = false;

String CallerName;
long CallerRecordNumber = -1;
UserRecord TheUser;

BbsSettings TheBbsSettings;
NodeRecord TheNodeRecord;
DoorConfig TheConfig;
String UsersPath;

std::uint8_t MenuKey = 0;
String EntryBuffer;

} // namespace vp

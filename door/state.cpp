#include "door/state.h"

namespace vp {

CommandLine Command;
CallerState Caller;
BbsState Bbs;
DoorConfig TheConfig;

} // namespace vp

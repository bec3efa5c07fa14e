/*
 * Defines the single instances that the door's sources share.
 */
#include "door/state.h"

namespace vp {

CommandLine Command;
CallerState Caller;
BbsState Bbs;

} // namespace vp

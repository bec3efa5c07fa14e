// The door's run from start to end.
#ifndef VERIPORT_DOOR_STARTUP_H
#define VERIPORT_DOOR_STARTUP_H

namespace vp {

// Brings the door up, serves the caller and ends the program; never
// returns.
[[noreturn]] void RunDoor(int argc, const char *const *argv);

} // namespace vp

#endif

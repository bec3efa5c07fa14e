// The screening files that VERIPORT.CFG names: a path the setting could not
// hold, or a file that cannot be opened, would otherwise be a list that
// silently screens nothing. Each is said in a start-up notice and the log.
#ifndef VERIPORT_DOOR_SCREENFILES_H
#define VERIPORT_DOOR_SCREENFILES_H

#include <string_view>

namespace vp {

// At the door's start, once the configuration is read: says which paths
// were cut and which named screening files cannot be opened. A
// called-numbers file not there yet is fine: the first verified call-back
// creates it.
void CheckScreeningFiles();

} // namespace vp

#endif

// What the caller sees after start-up: the banner, the main menu and the
// direct modes of the command line.
#ifndef VERIPORT_DOOR_MENU_H
#define VERIPORT_DOOR_MENU_H

namespace vp {

void ShowBanner();
// Until the caller presses Q.
void MainMenu();
// The first of the C, P, T switches that is set runs alone.
void RunDirectMode();
// The call-back verifier, behind key 1 and direct mode C.
void RunCallback();

} // namespace vp

#endif

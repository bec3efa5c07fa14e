// The modem dialer and the sysop's "Modem Interaction" window.
#ifndef VERIPORT_DOOR_DIALER_H
#define VERIPORT_DOOR_DIALER_H

#include <string_view>

#include "base/text.h"

namespace vp {

// How long the dialer waits for the modem's result before it gives up, and
// the text it logs then. A modem that never answers must not hold the
// door forever.
constexpr unsigned ModemAnswerTimeoutMs = 60000;
constexpr std::string_view NoAnswerText = "NO ANSWER";

void OpenModemWindow();
void SetModemAction(std::string_view text);
void SendModemCommand(std::string_view command);
void ShowModemResponse(std::string_view text);
void CloseModemWindow();
String StripLineEnds(std::string_view text);
void SendToPort(std::string_view text);

// Hangs up, initialises the modem, dials and waits for its result, which
// goes to the log and the window; the window stays open. True on CONNECT.
bool DialCallback(std::string_view userName, std::string_view number);

} // namespace vp

#endif

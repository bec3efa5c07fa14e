// The call-back verifier: the caller's number is screened, called back,
// and the account raised when the caller answers with the password.
#ifndef VERIPORT_DOOR_CALLBACK_H
#define VERIPORT_DOOR_CALLBACK_H

#include <string_view>

#include "base/text.h"

namespace vp {

// One call-back request as it goes.
struct CallbackState {
  String CallNumber;         // the number to call back, as it is dialled
  String OtherNumber;        // one the caller typed instead of the number on file
  String ChangeReason;       // why, as the caller typed it
  bool LongDistance = false; // screening found the number long distance
};
extern CallbackState TheCallback;

void CallbackVerify();

// True when every character may go to the modem's dial command: digits,
// '-', blank, '(', ')', '+', ',', '*', '#' and '.'. Anything else could
// carry modem commands. An empty number is not dialable.
bool DialableNumber(std::string_view number);

} // namespace vp

#endif

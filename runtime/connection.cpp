/*
 * Turns a rate code into the session's rate, programs the port with it unless the session is
 * local, and reports the result on the local screen. The rate lives in Session.CurrentBaud, which
 * ShowConnection reads, so SetBaud stores it first.
 */
#include "runtime/connection.h"

#include <cstdio>

#include "base/text.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {

// Code is index plus one in both directions, so 9600 is code 6; reordering the table changes the
// codes.
constexpr std::uint16_t BaudCodeRates[8] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

} // namespace

int BaudCode(std::uint16_t baud) {
  if (baud == 0) return 0;
  for (int i = 0; i < 8; ++i)
    if (BaudCodeRates[i] == baud) return i + 1;
  return -1;
}

void SetBaud(int code) {
  std::uint16_t rate = Session.CurrentBaud;
  if (code == 0) {
    rate = Session.DropFileBaud;
  } else if (code >= 1 && code <= 8) {
    rate = BaudCodeRates[code - 1];
  }
  // A code outside 0 to 8 arrives here with the current rate, which is programmed again.
  Session.CurrentBaud = rate;
  if (!Session.LocalSession) ComSetParams(rate, Session.Parity, Session.DataBits, Session.StopBits);
  ShowConnection();
}

void ShowConnection() {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%d:%u,", Session.ComPort,
                static_cast<unsigned>(Session.CurrentBaud));
  String line(Session.LocalSession ? "Local" : "Modem");
  line += " Connection at COM";
  line += numbers;
  line += Session.Parity;
  std::snprintf(numbers, sizeof numbers, "%d%d", Session.DataBits, Session.StopBits);
  line += numbers;
  LocalNotice(line.View());
}

} // namespace vp

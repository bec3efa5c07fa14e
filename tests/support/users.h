// The users most test BBSes hold: John, the caller, with a filler byte in
// every byte no field covers (so that a write touching anything else
// shows), and Mary, another user, with a filler of her own.
#ifndef VERIPORT_TESTS_SUPPORT_USERS_H
#define VERIPORT_TESTS_SUPPORT_USERS_H

#include "tests/support/bbs.h"

namespace vpt {

inline FixtureUser JohnUser() {
  FixtureUser u;
  u.UserName = "JOHN SMITH";
  u.RealName = "John Smith";
  u.Password = "SECRET";
  u.Phone = "555-0199";
  u.Security = 10;
  u.Filler = 0xA5;
  return u;
}

inline FixtureUser MaryUser() {
  FixtureUser u;
  u.UserName = "MARY JONES";
  u.Phone = "555-0303";
  u.Filler = 0x5A;
  return u;
}

} // namespace vpt

#endif

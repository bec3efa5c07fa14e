// The BBS of the call-back tests: the caller John with a filler byte in
// every byte no field covers (so that a write touching anything else
// shows), another user after him, and level B, the call-back level.
#ifndef VERIPORT_TESTS_SUPPORT_CALLBACK_BBS_H
#define VERIPORT_TESTS_SUPPORT_CALLBACK_BBS_H

#include <string>

#include "tests/support/bbs.h"
#include "tests/support/users.h"

namespace vpt {

inline FixtureUser CallbackJohn() {
  FixtureUser u = JohnUser();
  u.SecondSecurity = 1;
  u.SecurityValue = 1234;
  u.StatusFlags[1] = 0x0D;
  u.LetterFlags[1] = 0x10;
  u.Amount1 = 5;
  u.Amount2 = 1;
  u.ByteValue = 3;
  return u;
}

inline FixtureUser CallbackMary() {
  return MaryUser();
}

inline FixtureLevel CallbackLevelB() {
  FixtureLevel l;
  l.Letter = 'B';
  l.NewSecurity = 30;
  l.NewSecondSecurity = 3;
  l.NewLetterFlags[0] = 0x04;
  l.MergeLetterFlags = true;
  l.NewStatusFlags[0] = 0x10;
  l.MergeStatusFlags = true;
  l.AddAmount1 = -10;
  l.AddAmount2 = 2;
  l.NewByteValue = 9;
  l.NewTag = "VERIFIED";
  return l;
}

// `john` after the call-back to level B, with the note the door leaves.
inline FixtureUser CallbackUpgraded(FixtureUser u, const std::string &note = "") {
  u.Security = 30;
  u.SecondSecurity = 3;
  u.SecurityValue = 3000; // from the security value table
  u.LetterFlags[0] |= 0x04;
  u.StatusFlags[0] |= 0x10;
  u.Amount1 -= 10;
  u.Amount2 += 2;
  u.ByteValue = 9;
  u.Tag = "VERIFIED";
  u.Note = note;
  return u;
}

// A whole BBS with John as caller on COM2 at 2400 bps.
inline FixtureBbs CallbackBbs() {
  FixtureBbs b;
  b.Users = {CallbackJohn(), CallbackMary()};
  b.Levels = {CallbackLevelB()};
  b.SecurityValues.assign(31, 0);
  b.SecurityValues[30] = 3000;
  b.Drop.Port = "COM2";
  b.Drop.Line = "2400 BAUD,N,8,1";
  b.Config = "CBVLEVEL=B\r\nCALLEDFILE=CALLED.TXT\r\n";
  return b;
}

// USERS.DAT: the blank record 0, `john`, then Mary.
inline std::string CallbackUsersFile(const FixtureUser &john) {
  return std::string(1567, '\0') + Bytes(UserImage(john)) + Bytes(UserImage(CallbackMary()));
}

} // namespace vpt

#endif

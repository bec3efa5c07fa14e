// Level C, the level the codes and the password lead to in the BBSes of
// the fault and many-node tests, and the settings that go with it.
#ifndef VERIPORT_TESTS_SUPPORT_GOLD_LEVEL_H
#define VERIPORT_TESTS_SUPPORT_GOLD_LEVEL_H

#include "tests/support/bbs.h"

namespace vpt {

inline FixtureLevel GoldLevel() {
  FixtureLevel l;
  l.Letter = 'C';
  l.NewSecurity = 50;
  l.NewSecondSecurity = 5;
  l.AddAmount1 = 100;
  l.NewByteValue = 7;
  l.NewTag = "GOLD";
  return l;
}

// Level C for the call-back, the $10 codes and the password "same", with
// SecurityValue 5000 at security 50.
inline void UseGoldLevel(FixtureBbs &bbs) {
  bbs.Levels = {GoldLevel()};
  bbs.SecurityValues.assign(51, 0);
  bbs.SecurityValues[50] = 5000;
  bbs.Config = "CBVLEVEL=C\r\n10LEVEL=C\r\nLEVEL=C,same\r\n"
               "CODEPROMPT=|11Enter code: \r\nPWDPROMPT=|11Password: \r\n";
}

} // namespace vpt

#endif

// Level C, the level the codes and the password lead to in the BBSes of
// the fault and many-node tests, the settings that go with it, and the
// callers of the many-node BBSes.
#ifndef VERIPORT_TESTS_SUPPORT_GOLD_LEVEL_H
#define VERIPORT_TESTS_SUPPORT_GOLD_LEVEL_H

#include <string>
#include <vector>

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

// "A" for node 1, "B" for node 2, and so on.
inline std::string NodeName(int node) {
  return std::string(1, static_cast<char>('A' + node - 1));
}

// The caller on node k: "CALLER A" on node 1 and so on, with element 10 of
// the status flags (which a level never takes away) and a filler of the
// node's own.
inline FixtureUser NodeCaller(int node) {
  FixtureUser u;
  u.UserName = "CALLER " + NodeName(node);
  u.RealName = "Real Caller " + NodeName(node);
  u.Phone = "555-010" + std::to_string(node);
  u.Security = 10;
  u.SecurityValue = 1000;
  u.StatusFlags[1] = 0x04;
  u.Filler = static_cast<std::uint8_t>(0x30 + node);
  return u;
}

// `u` after `times` upgrades to level C; the password sets the security
// value too, a code does not.
inline FixtureUser GoldUpgraded(FixtureUser u, bool securityValue, int times = 1) {
  u.Security = 50;
  u.SecondSecurity = 5;
  u.Amount1 += 100 * times;
  u.ByteValue = 7;
  u.Tag = "GOLD";
  if (securityValue) u.SecurityValue = 5000;
  return u;
}

// A USERS.DAT for NAMESYNC to convert while doors upgrade their callers:
// "USER n" with the real name "Real Name n", and the callers of nodes 1 to
// `nodes` spread over the file so that NAMESYNC passes some before their
// doors write and some after (callerAt[k]: node k's record).
inline std::vector<FixtureUser> NamesyncUsers(int records, int nodes, std::vector<int> &callerAt) {
  std::vector<FixtureUser> users;
  for (int n = 1; n < records; ++n) {
    FixtureUser u;
    u.UserName = "USER " + std::to_string(n);
    u.RealName = "Real Name " + std::to_string(n);
    u.Phone = "555-0000";
    u.Filler = static_cast<std::uint8_t>(n);
    users.push_back(u);
  }
  callerAt.assign(nodes + 1, -1);
  for (int node = 1; node <= nodes; ++node) {
    callerAt[node] = node * (records / (nodes + 1));
    users[callerAt[node] - 1] = NodeCaller(node);
  }
  return users;
}

// USERS.DAT after NAMESYNC and the doors' password upgrades: every record
// converted to its upper-cased real name, a caller's record upgraded as
// well, or upgraded under its old name (the door wrote back, as it read the
// record at start, after NAMESYNC passed it; counted in `stale`). The first
// record that is none of these (an upgrade or a conversion lost, a torn
// record), or -1.
inline long NamesyncFault(const std::string &before, const std::string &after,
                          const std::vector<int> &callerAt, int &stale) {
  constexpr std::size_t Size = 1567;
  auto renamed = [](std::string record, const std::string &name) {
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    return record;
  };
  stale = 0;
  if (after.size() != before.size()) return 0;
  for (std::size_t n = 0; n < before.size() / Size; ++n) {
    std::string was = before.substr(n * Size, Size), now = after.substr(n * Size, Size);
    int node = 0;
    for (std::size_t k = 1; k < callerAt.size(); ++k)
      if (callerAt[k] == static_cast<int>(n)) node = static_cast<int>(k);
    if (node == 0) {
      if (now != renamed(was, n == 0 ? "" : "REAL NAME " + std::to_string(n)))
        return static_cast<long>(n);
      continue;
    }
    std::string upgraded = Bytes(UserImage(GoldUpgraded(NodeCaller(node), true)));
    if (now == upgraded)
      ++stale;
    else if (now != renamed(upgraded, "REAL CALLER " + NodeName(node)))
      return static_cast<long>(n);
  }
  return -1;
}

} // namespace vpt

#endif

// mkdemo DIR: writes a small Renegade BBS into DIR for trying the door by
// hand (scripts/demo.sh starts the door in it).
//
// DIR/NODE1/DORINFO1.DEF is a local ANSI call (rate 0, graphics 1) for JOHN
// SMITH. DIR/DORINFO1.TTY is the same call in plain TTY (graphics 0); to try
// it, copy it over the ANSI one:
//     cp DIR/DORINFO1.TTY DIR/NODE1/DORINFO1.DEF
// (scripts/demo.sh tty does that). Running mkdemo again restores the ANSI
// file.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"

namespace {

// Letter flag c ('@' to '_') is bit (c - 64) mod 8 of byte (c - 64) div 8.
void SetLetter(std::uint8_t (&flags)[4], char c) {
  int bit = c - '@';
  flags[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void SetStatus(std::uint8_t (&flags)[3], int element) {
  flags[element / 8] |= static_cast<std::uint8_t>(1u << (element % 8));
}

vpt::FixtureUser User(const std::string &userName, const std::string &realName,
                      const std::string &password, const std::string &phone,
                      std::uint8_t security) {
  vpt::FixtureUser u;
  u.UserName = userName;
  u.RealName = realName;
  u.Password = password;
  u.Phone = phone;
  u.Security = security;
  u.SecondSecurity = security;
  u.SecurityValue = static_cast<std::uint16_t>(security * 10);
  return u;
}

vpt::FixtureBbs DemoBbs() {
  vpt::FixtureBbs bbs;

  // JOHN SMITH is the caller of both drop files: a new user at level 10
  // who holds a status flag of the 10-19 group that no upgrade may take.
  vpt::FixtureUser john = User("JOHN SMITH", "John Smith", "DEMO", "212-555-0143", 10);
  john.Tag = "NEWBIE";
  SetStatus(john.StatusFlags, 12);
  SetLetter(john.LetterFlags, 'N');
  john.Amount1 = 5;
  bbs.Users = {
      User("SYSOP", "Pat Operator", "LETMEIN", "212-555-0100", 255),
      User("NIGHT OWL", "Mary Jones", "HOOT", "718-555-0199", 30),
      john,
      User("DIALTONE", "Ed Brown", "TONE", "1-303-555-0177", 10),
  };

  // One validation level for each way up, each visibly different.
  vpt::FixtureLevel b; // call-back
  b.Letter = 'B';
  b.NewSecurity = 30;
  b.NewSecondSecurity = 30;
  SetLetter(b.NewLetterFlags, 'V');
  b.MergeLetterFlags = true;
  SetStatus(b.NewStatusFlags, 1);
  b.AddAmount1 = 100;
  b.NewTag = "VERIFIED";

  vpt::FixtureLevel c; // $10.00 code
  c.Letter = 'C';
  c.NewSecurity = 40;
  c.NewSecondSecurity = 35;
  SetLetter(c.NewLetterFlags, 'T');
  SetStatus(c.NewStatusFlags, 2);
  c.AddAmount2 = 1000;
  c.NewByteValue = 10;
  c.NewTag = "TENNER";

  vpt::FixtureLevel d; // $25.00 code
  d.Letter = 'D';
  d.NewSecurity = 60;
  d.NewSecondSecurity = 60;
  SetLetter(d.NewLetterFlags, 'T');
  SetLetter(d.NewLetterFlags, 'X');
  d.MergeLetterFlags = true;
  SetStatus(d.NewStatusFlags, 2);
  SetStatus(d.NewStatusFlags, 3);
  d.MergeStatusFlags = true;
  d.AddAmount2 = 2500;
  d.NewByteValue = 25;
  d.NewTag = "PATRON";

  vpt::FixtureLevel e; // auto-validation password; keeps the tag
  e.Letter = 'E';
  e.NewSecurity = 50;
  e.NewSecondSecurity = 50;
  SetLetter(e.NewLetterFlags, 'P');
  e.AddAmount1 = 50;
  bbs.Levels = {b, c, d, e};

  // SecurityValueTable: level s is worth s * 10.
  for (int s = 0; s < 256; ++s)
    bbs.SecurityValues.push_back(static_cast<std::uint16_t>(s * 10));

  bbs.Drop.Port = "COM0";
  bbs.Drop.Line = "0 BAUD,N,8,1";
  bbs.Drop.First = "JOHN";
  bbs.Drop.Last = "SMITH";
  bbs.Drop.City = "NEW YORK, NY";
  bbs.Drop.Graphics = 1;
  bbs.Drop.Security = 10;
  bbs.Drop.Minutes = 60;

  // No PAUSEPROMPT line: the door's own pause text is used.
  bbs.Config = "SYSTEMNAME=The Demo Board\r\n"
               "SYSOPNAME=Pat Operator\r\n"
               "CBVLEVEL=B\r\n"
               "10LEVEL=C\r\n"
               "25LEVEL=D\r\n"
               "LEVEL=E,SECRET\r\n";
  return bbs;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  try {
    // The BBS's files hold absolute paths, so the door may run from anywhere.
    fs::create_directories(argv[1]);
    std::string dir = fs::absolute(argv[1]).lexically_normal().string();
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    vpt::FixtureBbs bbs = DemoBbs();
    vpt::WriteBbs(dir, bbs);

    vpt::FixtureDrop tty = bbs.Drop;
    tty.Graphics = 0;
    std::string ttyPath = dir + "/DORINFO1.TTY";
    std::string ttyText = vpt::DropFileText(tty);
    vpt::WriteFile(ttyPath, ttyText);
    if (vpt::ReadFile(ttyPath) != ttyText) {
      std::fprintf(stderr, "mkdemo: cannot write %s\n", ttyPath.c_str());
      return 1;
    }

    std::printf("Demo BBS written to %s\n", dir.c_str());
    std::printf("  RENEGADE.DAT, DATA/NODE1.DAT, DATA/USERS.DAT (%zu users), VERIPORT.CFG\n",
                bbs.Users.size());
    std::printf("  NODE1/DORINFO1.DEF  local ANSI call for JOHN SMITH (password DEMO)\n");
    std::printf("  DORINFO1.TTY        the same call in TTY; copy it to NODE1/DORINFO1.DEF\n");
    std::printf("Start the door there with: cd %s && veriport N1\n", dir.c_str());
    return 0;
  } catch (const std::exception &ex) {
    std::fprintf(stderr, "mkdemo: %s\n", ex.what());
    return 1;
  }
}

// mkdemo DIR: writes a small Renegade BBS into DIR for trying the door by
// hand (scripts/demo.sh starts the door in it): every service configured,
// a help menu with its three pages, two ANSI screens, the four screening
// files and a CODES.TXT for codeimp to load.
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
#include <vector>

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
               "LEVEL=E,SECRET\r\n"
               "PWDPROMPT=|14Auto-Validation Password : |15\r\n"
               "CODEPROMPT=|14Enter your Code : |15\r\n"
               "LDPREFIX=1-\r\n"
               "BADFILE=BADNUM.TXT\r\n"
               "BADNAMEFILE=BADNAME.TXT\r\n"
               "CALLEDFILE=CALLED.TXT\r\n"
               "PHONECTL=PHONECTL.TXT\r\n";
  return bbs;
}

// Display files in CP437 with ANSI colour, as a sysop draws them.
std::string Sgr(const char *attributes) {
  return std::string("\x1b[") + attributes + "m";
}

// One framed row: the segments' text is padded to the frame's inner width.
struct Segment {
  const char *Colour;
  std::string Text;
};
std::string FramedRow(const std::vector<Segment> &segments, int width) {
  std::string out = " " + Sgr("0;36") + "\xBA";
  int shown = 0;
  for (const Segment &s : segments) {
    out += Sgr(s.Colour) + s.Text;
    shown += static_cast<int>(s.Text.size());
  }
  out += std::string(static_cast<std::size_t>(width - shown), ' ');
  return out + Sgr("0;36") + "\xBA\r\n";
}
std::string Frame(char left, char right, int width) {
  std::string line(static_cast<std::size_t>(width), '\xCD');
  return " " + Sgr("0;36") + left + line + right + "\r\n";
}
std::string MenuLine(char key, const char *colour, const std::string &text) {
  return "   " + Sgr("1;32") + "(" + Sgr("1;36") + key + Sgr("1;32") + ") " + Sgr(colour) + text +
         "\r\n";
}

std::string WelcomeAns() {
  const int w = 76;
  const std::string shade = "\xB0\xB1\xB2\xDB";
  const std::string edaks = "\xDB\xB2\xB1\xB0";
  std::string title = "  V E R I P O R T   V E R I F I E R  ";
  std::string board = "The Demo Board -- validated callers get the whole board";
  int pad = (w - static_cast<int>(title.size()) - 8) / 2;
  int boardPad = (w - static_cast<int>(board.size())) / 2;
  std::string out = "\x1b[2J\x1b[H";
  out += Frame('\xC9', '\xBB', w);
  out += FramedRow({{"0;34", std::string(static_cast<std::size_t>(pad), ' ') + shade},
                    {"1;37;44", title},
                    {"0;34", edaks}},
                   w);
  out +=
      FramedRow({{"0", std::string(static_cast<std::size_t>(boardPad), ' ')}, {"1;33", board}}, w);
  out += Frame('\xC8', '\xBC', w);
  out += "\r\n";
  out += MenuLine('1', "1;33", "Use the Call Back Verifier");
  out += MenuLine('2', "1;33", "Enter Auto-Validation Password");
  out += MenuLine('3', "1;33", "Enter A $10.00 1-900 Code");
  out += MenuLine('4', "1;33", "Enter A $25.00 1-900 Code");
  out += MenuLine('H', "0;33", "Help on each of them");
  out += "   " + Sgr("1;32") + "(" + Sgr("1;31") + "Q" + Sgr("1;32") + ") " + Sgr("1;35") +
         "Quit Veriport and Return to BBS\r\n";
  out += " " + Sgr("0;30;1") + std::string(78, '\xDC') + Sgr("0") + "\r\n";
  return out;
}

std::string HelpMenuAns() {
  const int w = 50;
  // Each return from a page draws the menu afresh.
  std::string out = "\x1b[2J\x1b[H" + Frame('\xC9', '\xBB', w);
  out += FramedRow({{"1;37", "  Veriport Help"}}, w);
  out += Frame('\xC8', '\xBC', w);
  out += MenuLine('1', "1;33", "The Call Back Verifier");
  out += MenuLine('2', "1;33", "The Auto-Validation Password");
  out += MenuLine('3', "1;33", "1-900 Codes");
  out += "   " + Sgr("1;32") + "(" + Sgr("1;31") + "Q" + Sgr("1;32") + ") " + Sgr("1;35") +
         "Back to the Veriport menu" + Sgr("0") + "\r\n";
  return out;
}

const char *const HelpMenuAsc = "\r\nVeriport Help\r\n"
                                "-------------\r\n"
                                " (1) The Call Back Verifier\r\n"
                                " (2) The Auto-Validation Password\r\n"
                                " (3) 1-900 Codes\r\n"
                                " (Q) Back to the Veriport menu\r\n";
const char *const CallbackHelp =
    "\r\n\r\nThe Call Back Verifier\r\n"
    "\r\n"
    "Pick the number on file, or type another one and say why. The door hangs\r\n"
    "up and calls you back there; when your terminal shows RING, type ATA and\r\n"
    "press Enter. Then type your logon password: you get one try. Numbers on\r\n"
    "the board's black list, and numbers verified before, are not called.\r\n";
const char *const PasswordHelp =
    "\r\n\r\nThe Auto-Validation Password\r\n"
    "\r\n"
    "The SysOp hands out passwords that raise your account to a given level\r\n"
    "at once. Type the one you were given; letter case does not matter.\r\n";
const char *const CodesHelp =
    "\r\n\r\n1-900 Codes\r\n"
    "\r\n"
    "Each code you buy is good for one upgrade: $10.00 codes and $25.00 codes\r\n"
    "raise your account to different levels. Type the code as printed; a code\r\n"
    "that has been used once is refused.\r\n";

// What the sysop's files might hold: a black-listed prefix, a refused user,
// a number verified before and the local exchanges (212 and 718 dial
// without their area code).
void WriteScreeningAndDisplayFiles(const std::string &dir) {
  vpt::WriteFile(dir + "/BADNUM.TXT", "1-900\r\n976-\r\n");
  vpt::WriteFile(dir + "/BADNAME.TXT", "DIALTONE\r\n");
  vpt::WriteFile(dir + "/CALLED.TXT", "718-555-0199\r\n");
  vpt::WriteFile(dir + "/PHONECTL.TXT", "; prefix/replacement: local exchanges\r\n"
                                        "212-/\r\n"
                                        "718-/\r\n");
  vpt::WriteFile(dir + "/VPWELCOM.ANS", WelcomeAns());
  vpt::WriteFile(dir + "/HELPMENU.ANS", HelpMenuAns());
  vpt::WriteFile(dir + "/HELPMENU.ASC", HelpMenuAsc);
  vpt::WriteFile(dir + "/CBVHELP.ASC", CallbackHelp);
  vpt::WriteFile(dir + "/PWDHELP.ASC", PasswordHelp);
  vpt::WriteFile(dir + "/900HELP.ASC", CodesHelp);
  // Two $10.00 codes, one $25.00 code and a line codeimp shows and skips.
  vpt::WriteFile(dir + "/CODES.TXT", "TENDEMO110\r\nTENDEMO210\r\nQUARTER125\r\nnot a code\r\n");
  // codeimp adds to what is there; a fresh demo starts without codes.
  std::filesystem::remove(dir + "/10CODES.DAT");
  std::filesystem::remove(dir + "/25CODES.DAT");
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
    WriteScreeningAndDisplayFiles(dir);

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
    std::printf("  CODES.TXT           codes for codeimp: TENDEMO110, TENDEMO210 ($10.00),\n"
                "                      QUARTER125 ($25.00)\n");
    std::printf("  VPWELCOM.ANS, HELPMENU.ANS/.ASC, CBVHELP, PWDHELP, 900HELP (.ASC),\n"
                "  BADNUM.TXT, BADNAME.TXT, CALLED.TXT, PHONECTL.TXT\n");
    std::printf("At the menu: 1 then 1, Enter and DEMO (call-back test); 1 then 2 and\n"
                "1-900-555-1212 (black-listed); 2 and SECRET (password); 3 and TENDEMO110,\n"
                "4 and QUARTER125 (codes, each good once); H (help); Q (quit).\n");
    // The door is built beside this program; it is on no PATH before an install.
    std::string door = (fs::read_symlink("/proc/self/exe").parent_path() / "veriport").string();
    std::printf("Start the door there with: cd %s && %s N1\n", dir.c_str(), door.c_str());
    return 0;
  } catch (const std::exception &ex) {
    std::fprintf(stderr, "mkdemo: %s\n", ex.what());
    return 1;
  }
}

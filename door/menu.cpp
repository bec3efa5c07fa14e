/*
 * Takes the caller from the banner to a service, either through a menu loop that reads one key at
 * a time or straight to the service the command line picked. Screens come from display files, with
 * built-in lines where the welcome file is missing. The services return here when done, and the
 * levels in TheConfig decide which code services can be reached.
 */
#include "door/menu.h"

#include "door/callback.h"
#include "door/config.h"
#include "door/helpers.h"
#include "door/state.h"
#include "door/upgrades.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"

namespace vp {

namespace {

// Three characters of colour code, then 78 visible ones; the assertion below keeps the line within
// 80 columns when it is edited.
constexpr std::string_view Separator =
    "|09\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
static_assert(Separator.size() == 3 + 78);

constexpr std::string_view HyphenLine =
    "|09------------------------------------------------------------------------------";
static_assert(HyphenLine.size() == 3 + 78);

bool Configured(char level) {
  return level != NoLevel;
}

void ShowWelcome() {
  ShowDisplayFile("VPWELCOM");
  // A VPWELCOM file replaces everything below, the option lines with their configuration tests
  // included.
  if (!DisplayFileMissing) return;
  PrintLine(HyphenLine);
  PrintLine("|14    Welcome to the Veriport Verifier!  The SysOp of this system has installed");
  PrintLine("|14 this door as a convenience to you, the guest,  to make verification  of your");
  PrintLine("|14 account a simple process.  if you have any problems,  please let  the  SysOp");
  PrintLine("|14 of this system know by writing a message stating the problem, and it will be");
  PrintLine("|14 fixed as soon as the SysOp can get to it.");
  PrintLine("|10                                                  Thanks!");
  PrintLine(HyphenLine);
  NewLine();
  PrintLine("|10 (|111|10) |14Use the Call Back Verifier.");
  // Options 2 to 4 keep their numbers when another is left out, so the digits always match the
  // switch in MainMenu.
  if (TheConfig.LevelPasswordCount > 0)
    PrintLine("|10 (|112|10) |14Enter Auto-Validation Password.");
  if (Configured(TheConfig.Code10Level)) PrintLine("|10 (|113|10) |14Enter A $10.00 1-900 Code");
  if (Configured(TheConfig.Code25Level)) PrintLine("|10 (|114|10) |14Enter A $25.00 1-900 Code");
  NewLine();
  PrintLine("|10 (|12Q|10) |13Quit Veriport and Return to BBS.");
}

} // namespace

void ShowBanner() {
  ClearScreen();
  for (int i = 0; i < 4; ++i)
    NewLine();
  PrintLine(Separator);
  String title("|11Veriport Verification System v");
  title += VersionText;
  PrintCentred(title.View());
  PrintCentred("|11Caller verification for Renegade BBS");
  PrintLine(Separator);
  NewLine();
  NewLine();
  PausePrompt();
}

void RunCallback() {
  CallbackVerify();
}

void MainMenu() {
  for (;;) {
    ShowWelcome();
    NewLine();
    Print("|10(1-4,Q=Quit) :");
    std::uint8_t key = static_cast<std::uint8_t>(UpCaseChar(static_cast<char>(GetChoiceKey())));
    String echo("|12");
    echo += static_cast<char>(key);
    PrintLine(echo.View());

    switch (key) {
    case '1':
      RunCallback();
      break;
    case '2':
      // Needs no test of its own: without LEVEL lines the password search finds no entry and
      // reports an invalid password.
      EnterValidationPassword();
      break;
    case '3':
      // Tested again because the key can be pressed although its line was not shown; an
      // unconfigured level just brings the menu back.
      if (Configured(TheConfig.Code10Level)) EnterUpgradeCode(CodeAmount::Ten);
      break;
    case '4':
      if (Configured(TheConfig.Code25Level)) EnterUpgradeCode(CodeAmount::TwentyFive);
      break;
    case 'H':
    case '?':
      ShowHelpMenu();
      break;
    case 'Q':
      return;
    default:
      break;
    }
  }
}

void RunDirectMode() {
  if (Command.DirectCallback) {
    ShowDisplayFile("CBVHELP");
    RunCallback();
  } else if (Command.DirectPassword) {
    EnterValidationPassword();
  } else if (Command.DirectCodes) {
    ShowDisplayFile("900MENU");
    NewLine();
    Print("|10(1-2,Q=Quit) :|13");
    // One key, one try: a key other than a configured 1 or 2 ends the run without a service. These
    // two are keys 3 and 4 of the main menu.
    char key = UpCaseChar(static_cast<char>(GetChoiceKey()));
    if (key == '1' && Configured(TheConfig.Code10Level)) EnterUpgradeCode(CodeAmount::Ten);
    if (key == '2' && Configured(TheConfig.Code25Level)) EnterUpgradeCode(CodeAmount::TwentyFive);
  }
}

} // namespace vp

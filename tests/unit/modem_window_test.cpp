// The dialer's "Modem Interaction" window on the screen model, cell by cell
// against its layout: the action line, the two boxes that keep their last
// three lines, texts cut at the box edge, and the screen given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/dialer.h"
#include "platform/os/clock.h"
#include "platform/screen/console.h"
#include "platform/screen/window.h"
#include "runtime/session.h"
#include "tests/support/modem_window.h"

namespace console = vp::console;

namespace {

// Gives '!' to 'z' and never a space, so a blank left behind by the window is noticed. Cell (1, 1)
// gets '!' + 20, which is '5'.
char PatternChar(int col, int row) {
  return static_cast<char>('!' + (col * 7 + row * 13) % 90);
}
// The remainder stays within 0 to 0x7E, so the blink bit is never set.
std::uint8_t PatternAttr(int col, int row) {
  return static_cast<std::uint8_t>((col + 2 * row) % 0x7F);
}

class ModemWindow : public ::testing::Test {
protected:
  void SetUp() override {
    console::TheScreen = console::Screen{};
    vp::window::Init();
    vp::Session = vp::SessionInfo{};
    vp::Session.LocalSession = true;                    // commands reach no port
    vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9}); // the 20 ms waits cost nothing
    for (int row = 1; row <= console::Rows; ++row)
      for (int col = 1; col <= console::Columns; ++col)
        console::PutCells(col, row, PatternAttr(col, row), std::string(1, PatternChar(col, row)));
  }
  // Every cell of the screen: the window's as laid out (while it is
  // open), the others as they were.
  static void ExpectScreen(const vpt::ModemWindowText &t, bool open = true) {
    // Counts every wrong cell but reports only the first ten, because ++wrong runs only once a
    // cell differs.
    int wrong = 0;
    for (int row = 1; row <= console::Rows; ++row) {
      for (int col = 1; col <= console::Columns; ++col) {
        console::Cell c = console::CellAt(col, row);
        vpt::ModemWindowCell want;
        std::uint8_t ch, attr;
        // A cell the helper does not claim must still hold the pattern, so drawing outside the
        // window fails too. With open false the text is not looked at and the whole screen must be
        // the pattern.
        if (open && vpt::ExpectedModemCell(t, col, row, want)) {
          ch = want.Char;
          attr = static_cast<std::uint8_t>(want.Bg << 4 | want.Fg);
        } else {
          ch = static_cast<std::uint8_t>(PatternChar(col, row));
          attr = PatternAttr(col, row);
        }
        if ((c.Char != ch || c.Attr != attr) && ++wrong <= 10) {
          ADD_FAILURE() << "at " << col << "," << row << ": " << int(c.Char) << "/" << int(c.Attr)
                        << " for " << int(ch) << "/" << int(attr);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(ModemWindow, OpensEmptyAndClosesToTheScreenItCovered) {
  vp::OpenModemWindow();
  ExpectScreen({"", {}, {}});
  vp::SetModemAction("Hanging Up");
  ExpectScreen({"Hanging Up", {}, {}});
  vp::CloseModemWindow();
  ExpectScreen({}, false);
}

TEST_F(ModemWindow, ActionLineIsBlankedFirstAndAnEmptyTextChangesNothing) {
  vp::OpenModemWindow();
  vp::SetModemAction("Initializing Modem");
  // The text before is longer, so any of it left over would show beside this one.
  vp::SetModemAction("Dialing");
  ExpectScreen({"Dialing", {}, {}});
  vp::SetModemAction("");
  ExpectScreen({"Dialing", {}, {}});
}

TEST_F(ModemWindow, BoxesKeepTheLastThreeLinesUpperCasedAndCutAtTheEdge) {
  vp::OpenModemWindow();
  vp::SendModemCommand("atz");
  // A new line enters at the bottom of its box and pushes the others up, so the first one stands
  // third with two empty lines above.
  ExpectScreen({"", {"", "", "ATZ"}, {}});
  const std::string dial = "ATDT" + std::string(60, '9');
  vp::SendModemCommand(dial);
  vp::SendModemCommand("ATH0");
  vp::SendModemCommand("ATS0=0");
  // The fourth command has pushed ATZ out. The dial string has 4 + 60 = 64 characters, of which
  // the box shows 50.
  ExpectScreen({"", {dial.substr(0, 50), "ATH0", "ATS0=0"}, {}});

  vp::ShowModemResponse("\r\nconnect 2400\r\n");
  // The line ends around the answer take up no line of the box, and the command box stays as it
  // was.
  ExpectScreen({"", {dial.substr(0, 50), "ATH0", "ATS0=0"}, {"", "", "CONNECT 2400"}});
  vp::ShowModemResponse("BUSY");
  vp::ShowModemResponse("NO DIALTONE");
  vp::ShowModemResponse("VOICE");
  // Four answers have come by now, so CONNECT 2400 is gone.
  ExpectScreen({"", {dial.substr(0, 50), "ATH0", "ATS0=0"}, {"BUSY", "NO DIALTONE", "VOICE"}});
}

TEST(StripLineEnds, RemovesEveryLineFeedAndCarriageReturn) {
  // The carriage return inside the text goes as well, while the space after it stays.
  EXPECT_EQ(std::string(vp::StripLineEnds("\r\nCONNECT\r 2400\n\r\n").View()), "CONNECT 2400");
  EXPECT_EQ(std::string(vp::StripLineEnds("\n\r").View()), "");
  EXPECT_EQ(std::string(vp::StripLineEnds("NO CARRIER").View()), "NO CARRIER");
}

} // namespace

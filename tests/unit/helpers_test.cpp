// The door's small helpers and its command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/cmdline.h"
#include "door/helpers.h"
#include "door/state.h"
#include "platform/screen/console.h"
#include "runtime/display.h"
#include "runtime/session.h"
#include "tests/support/screen_model.h"

namespace {

// A local TTY session, so output lands on the console model as plain text.
void LocalTtyScreen() {
  // These are program-wide settings and one shared screen, so each case calls this again to start
  // from a blank screen and a known session.
  vp::Session.LocalSession = true;
  vp::Session.UserFlags = 0;
  vp::console::SetWindow(1, 1, 80, 25);
  vp::console::ClearWindow();
}

TEST(PrintCentred, BlanksInFrontOfTheVisibleText) {
  struct Case {
    std::string Text;
    std::string Visible;
    int Blanks;
  };
  // Blanks is 40 minus half the visible length, rounded down, and colour codes do not count:
  // "|11ABCD" gives 40 - 2 = 38. With 81 characters 40 - 40 leaves none, and row 1 holds just the
  // first 80.
  const Case cases[] = {
      {"|11ABCD", "ABCD", 38},
      {"|11AB|12CD", "ABCD", 38},
      {"ABCDE", "ABCDE", 38}, // 5 div 2 = 2
      {"", "", 40},
      {std::string(79, 'x'), std::string(79, 'x'), 1},
      {std::string(80, 'y'), std::string(80, 'y'), 0},
      {"|14" + std::string(81, 'z'), std::string(80, 'z'), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Text);
    LocalTtyScreen();
    // Dots show which cells the line wrote.
    vp::console::Write(std::string(80, '.'));
    // Writing the dots moved the cursor, so it goes back to column 1, from where the blanks are
    // counted.
    vp::console::GotoXY(1, 1);
    vp::PrintCentred(c.Text);
    std::string expected = std::string(c.Blanks, ' ') + c.Visible;
    // Keeps the length at 80 or less; otherwise the unsigned subtraction below would wrap round to
    // a huge count.
    expected = expected.substr(0, 80);
    // Dots left after the text show that nothing is padded on the right.
    expected += std::string(80 - expected.size(), '.');
    EXPECT_EQ(vpt::RowText(1), expected);
  }
}

TEST(StripPipeCodes, EachBarTakesTwoCharacters) {
  struct Case {
    const char *In, *Out;
  };
  // A bar goes together with the next two characters, whatever they are, or with as many as
  // remain. In "a|b|cd" the first bar takes "b|", so "cd" stays.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"|11ABCD", "ABCD"},
      {"|09a|10b|99c", "abc"},
      {"|ab|.5x", "x"},
      {"end|1", "end"},
      {"end|", "end"},
      {"||12x", "2x"},   // the second bar is one of the first one's two
      {"a|b|cd", "acd"}, // likewise
  };
  for (const Case &c : cases)
    EXPECT_EQ(vp::StripPipeCodes(c.In).View(), c.Out) << c.In;
}

TEST(IntToText, DecimalWithoutPadding) {
  struct Case {
    std::int16_t N;
    const char *Text;
  };
  // The last two are the ends of the 16-bit range; 32768 itself does not fit, so -32768 cannot
  // simply be negated in that type.
  const Case cases[] = {{0, "0"},   {7, "7"},     {12, "12"},       {100, "100"},
                        {-1, "-1"}, {-40, "-40"}, {32767, "32767"}, {-32768, "-32768"}};
  for (const Case &c : cases)
    EXPECT_EQ(vp::IntToText(c.N).View(), c.Text) << c.N;
}

TEST(ShowNotice, RedMarkYellowTextOnTheLocalScreen) {
  LocalTtyScreen();
  vp::ShowNotice("Hello");
  EXPECT_EQ(vpt::RowText(1).substr(0, 8), "\xFE Hello ");
  // The low four bits of the attribute are the text colour: 4 is red, 14 yellow. Column 1 holds
  // the mark, column 3 the "H".
  EXPECT_EQ(vp::console::CellAt(1, 1).Attr & 15, 4);
  EXPECT_EQ(vp::console::CellAt(3, 1).Attr & 15, 14);
  EXPECT_EQ(vp::console::WhereX(), 1);
  EXPECT_EQ(vp::console::WhereY(), 2);
}

TEST(ParseCommandLine, ParametersSetNodeAndSwitches) {
  struct Case {
    std::vector<const char *> Args;
    // True as soon as a parameter starts with N or n, even if no number follows, as in "NX".
    bool NodeGiven;
    int Node; // 1 when none is given (left as it was)
    bool C, P, T, A;
    std::vector<std::string> Notices;
  };
  // The node keeps only the low eight bits: 300 - 256 = 44, and -1 becomes 255. Text that is not
  // wholly a number gives 0. The notice shows the upper-cased text, not the stored value, and a
  // later N parameter replaces an earlier one.
  const Case cases[] = {
      {{}, false, 1, false, false, false, false, {}},
      {{"N05"}, true, 5, false, false, false, false, {"Running on Node 05"}},
      {{"n3", "c"}, true, 3, true, false, false, false, {"Running on Node 3"}},
      {{"N300"}, true, 44, false, false, false, false, {"Running on Node 300"}},
      {{"NX"}, true, 0, false, false, false, false, {"Running on Node X"}},
      {{"N"}, true, 0, false, false, false, false, {"Running on Node "}},
      {{"N 4"}, true, 4, false, false, false, false, {"Running on Node  4"}},
      {{"N4x"}, true, 0, false, false, false, false, {"Running on Node 4X"}},
      {{"N-1"}, true, 255, false, false, false, false, {"Running on Node -1"}},
      {{"/N3"}, false, 1, false, false, false, false, {}},
      {{"-n3", "x", ""}, false, 1, false, false, false, false, {}},
      {{"N2", "C", "N7"},
       true,
       7,
       true,
       false,
       false,
       false,
       {"Running on Node 2", "Running on Node 7"}},
      {{"c", "p", "t", "a"}, false, 1, true, true, true, true, {}},
      {{"Cxyz", "Pq"}, false, 1, true, true, false, false, {}},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const char *a : c.Args)
      trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    LocalTtyScreen();
    // Results stay in globals between cases, so they are reset here; a node still at 1 shows that
    // no parameter touched it.
    vp::Command.NodeNumber = 1;
    vp::Command.DirectCallback = vp::Command.DirectPassword = vp::Command.DirectCodes = false;
    vp::PlainLocalDisplay = false;

    // The first entry stands for the program name, as in main, so the parameters start at index 1.
    // No null pointer ends the list; the count alone bounds it.
    std::vector<const char *> argv = {"veriport"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    EXPECT_EQ(vp::ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.NodeGiven);
    EXPECT_EQ(vp::Command.NodeNumber, c.Node);
    EXPECT_EQ(vp::Command.DirectCallback, c.C);
    EXPECT_EQ(vp::Command.DirectPassword, c.P);
    EXPECT_EQ(vp::Command.DirectCodes, c.T);
    EXPECT_EQ(vp::PlainLocalDisplay, c.A);
    for (std::size_t i = 0; i < c.Notices.size(); ++i) {
      std::string expected = "\xFE " + c.Notices[i];
      EXPECT_EQ(vpt::RowText(static_cast<int>(i) + 1),
                expected + std::string(80 - expected.size(), ' '));
    }
    // The row below the last notice must be blank, which catches an extra notice; without notices
    // that is row 1.
    EXPECT_EQ(vpt::RowText(static_cast<int>(c.Notices.size()) + 1), std::string(80, ' '));
  }
}

} // namespace

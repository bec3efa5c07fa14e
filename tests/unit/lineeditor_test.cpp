// The line editor driven with local keys in a local TTY session; its echo
// is read back from the screen model.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"
#include "tests/support/local_session.h"
#include "tests/support/screen_model.h"

using namespace std::string_literals;

namespace {

void PushKeys(const std::string &keys) {
  vp::keyboard::PushKeys(reinterpret_cast<const std::uint8_t *>(keys.data()), keys.size());
}

class LineEditor : public ::testing::Test {
protected:
  void SetUp() override { vpt::StartLocalSession(); }

  std::string Edit(const std::string &keys, const std::string &initial = "") {
    PushKeys(keys);
    vp::String line{initial};
    vp::InputLine(line);
    return std::string(line.View());
  }
};

enum End { ByLineEnd, BySplit, ByLess, ByGreater };

struct Case {
  const char *Name;
  std::string Keys;
  std::string Line;   // returned
  std::string Screen; // row 1, trailing blanks dropped
  End HowEnded;
  int CursorX; // screen column the cursor stays in when no line end follows
};

const Case Cases[] = {
    {"overwrite", "abc[[X\r", "aXc", "aXc", ByLineEnd, 0},
    {"insert", "abc[[{X\r", "aXbc", "aX", BySplit, 5},
    {"right_passes_char", "abc[[]X\r", "abX", "abX", ByLineEnd, 0},
    {"backspace_inside", "abc[\b<", "ac", "ac", ByLess, 2},
    {"backspace_at_start", "a[\b\bb>", "b", "b", ByGreater, 2},
    {"delete_under_cursor", "abc[[}<", "ac", "ac", ByLess, 2},
    {"delete_at_end_does_nothing", "ab}<", "ab", "ab", ByLess, 3},
    {"split_keeps_rest", "abc[[{\r", "abc", "a", BySplit, 4},
    {"cr_in_overwrite_is_no_split", "abc[[\r", "abc", "abc", ByLineEnd, 0},
    {"greater_ends", "ab>", "ab", "ab", ByGreater, 3},
    {"less_ends", "<", "", "", ByLess, 1},
    {"escape_is_the_line", "ab\x1b", "\x1b", "ab", ByLineEnd, 0},
    {"del_is_a_character",
     "a\x7f"
     "b\r",
     "a\x7f"
     "b",
     "a\x7f"
     "b",
     ByLineEnd, 0},
    {"control_keys_ignored",
     "a\x01\x07\t\x1a"
     "b\r",
     "ab", "ab", ByLineEnd, 0},
    {"up_arrow_is_H", "\0H\r"s, "H", "H", ByLineEnd, 0},
    {"down_arrow_is_P", "\0P\r"s, "P", "P", ByLineEnd, 0},
    {"typed_pipe_code", "a|14b\r", "ab", "ab", ByLineEnd, 0},
    {"at_sign_and_two_keys", "a@xyb\r", "ab", "ab", ByLineEnd, 0},
    {"pipe_swallows_editing_keys", "a|[]b\r", "ab", "ab", ByLineEnd, 0},
};

class LineEditorCases : public LineEditor, public ::testing::WithParamInterface<Case> {};

TEST_P(LineEditorCases, LineEchoAndEnd) {
  const Case &c = GetParam();
  EXPECT_EQ(Edit(c.Keys), c.Line);
  EXPECT_EQ(vpt::TrimmedRow(1), c.Screen);
  EXPECT_EQ(vp::Input.EndSplit, c.HowEnded == BySplit);
  EXPECT_EQ(vp::Input.EndLess, c.HowEnded == ByLess);
  EXPECT_EQ(vp::Input.EndGreater, c.HowEnded == ByGreater);
  if (c.HowEnded == ByLineEnd) {
    EXPECT_EQ(vp::console::WhereY(), 2) << "line end expected";
    EXPECT_EQ(vp::console::WhereX(), 1);
  } else {
    EXPECT_EQ(vp::console::WhereY(), 1) << "no line end expected";
    EXPECT_EQ(vp::console::WhereX(), c.CursorX);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, LineEditorCases, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(LineEditor, LineEndComesBackAfterAnEndWithoutOne) {
  EXPECT_EQ(Edit("a<"), "a");
  EXPECT_EQ(vp::console::WhereY(), 1);
  EXPECT_EQ(Edit("b\r"), "b");
  EXPECT_FALSE(vp::Input.EndLess);
  EXPECT_EQ(vpt::TrimmedRow(1), "ab");
  EXPECT_EQ(vp::console::WhereY(), 2);
  EXPECT_EQ(vp::console::WhereX(), 1);

  EXPECT_EQ(Edit("abc[[{\r"), "abc");
  EXPECT_TRUE(vp::Input.EndSplit);
  EXPECT_EQ(Edit("d\r"), "d");
  EXPECT_FALSE(vp::Input.EndSplit);
  EXPECT_EQ(vp::console::WhereY(), 3);
}

TEST_F(LineEditor, MaskEchoesStarsButKeepsTheText) {
  vp::Input.EchoMask = true;
  EXPECT_EQ(Edit("sec[[Xr\r"), "sXr");
  EXPECT_EQ(vpt::TrimmedRow(1), "***");

  // The redraw after a backspace is masked too; blanks and BS are not.
  vp::console::ClearWindow();
  EXPECT_EQ(Edit("abc[\b<"), "ac");
  EXPECT_EQ(vpt::TrimmedRow(1), "**");
  EXPECT_EQ(vp::console::WhereX(), 2);
}

TEST_F(LineEditor, TypedPipeCodeColoursTheLocalScreenInAnsi) {
  vp::Session.UserFlags = vp::FlagAnsi;
  EXPECT_EQ(Edit("a|14b\r"), "ab");
  EXPECT_EQ(vpt::TrimmedRow(1), "ab");
  EXPECT_EQ(vp::console::CellAt(2, 1).Attr, 14);
  EXPECT_NE(vp::console::CellAt(1, 1).Attr, 14);
}

TEST_F(LineEditor, FullLine) {
  // The keyboard holds 128 keys, so the long lines come in as start text.
  std::string almost(254, 'a');
  std::string full(255, 'a');
  // The 255th key is taken, the 256th is not.
  EXPECT_EQ(Edit("bc\r", almost), almost + "b");

  // In insert mode a full line turns insert off: the key replaces.
  std::string expected = full;
  expected[254] = 'Z';
  EXPECT_EQ(Edit("[{Z\r", full), expected);

  // Inserting into a line one short of full: X fills it, then insert goes
  // off and Y replaces the character under the cursor.
  std::string got = Edit("[{XY\r", almost);
  EXPECT_EQ(got.size(), 255u);
  EXPECT_EQ(got.substr(251), "aaXY");

  // A control key is entered too and turns insert off on a full line,
  // though the line ignores it: Enter then splits nothing, and after a BS
  // the X replaces instead of inserting.
  vp::Input.SavedCursor = 0;
  EXPECT_EQ(Edit("[{\x01\r", full), full);
  EXPECT_FALSE(vp::Input.EndSplit);
  vp::Input.SavedCursor = 0;
  EXPECT_EQ(Edit("[{\x01\bX\r", full), std::string(253, 'a') + "X");
  EXPECT_FALSE(vp::Input.EndSplit);
}

TEST_F(LineEditor, StartsAtTheSavedCursor) {
  vp::Input.SavedCursor = 2;
  EXPECT_EQ(Edit("X\r", "abc"), "aXc");
  EXPECT_EQ(vp::Input.SavedCursor, 3); // ended after the X

  // A saved position past the line's end is taken as its end.
  vp::Input.SavedCursor = 10;
  EXPECT_EQ(Edit("X\r", "ab"), "abX");

  // Without one the cursor starts at the end.
  vp::Input.SavedCursor = 0;
  EXPECT_EQ(Edit("X\r", "ab"), "abX");
}

TEST_F(LineEditor, LocalVariantTurnsThePortEchoOff) {
  vp::Input.EchoLocal = false;
  PushKeys("hi\r");
  vp::String line;
  vp::InputLineLocal(line);
  EXPECT_EQ(line.View(), "hi");
  EXPECT_TRUE(vp::Input.EchoLocal);
  EXPECT_FALSE(vp::Input.EchoRemote);
  EXPECT_EQ(vpt::TrimmedRow(1), "hi");
}

TEST_F(LineEditor, NoLocalEchoWhenSwitchedOff) {
  vp::Input.EchoLocal = false;
  EXPECT_EQ(Edit("hi\r"), "hi");
  EXPECT_EQ(vpt::TrimmedRow(1), "");
}

} // namespace

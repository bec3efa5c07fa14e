// The window kit on the screen model: what a window covers, what it draws,
// and what closing it gives back.
#include "platform/screen/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/screen/console.h"
#include "tests/support/screen_model.h"

namespace console = vp::console;
namespace window = vp::window;

namespace {

constexpr std::uint8_t FrameAttr = 0x3F; // 15 on 3
constexpr std::uint8_t ShadowAttr = 0x08;
constexpr char Block = '\xDB';

// Every cell different from its neighbours, in a colour of its own, so that
// a cell written or restored in the wrong place shows.
char PatternChar(int col, int row) {
  return static_cast<char>('!' + (col * 7 + row * 13) % 90);
}
std::uint8_t PatternAttr(int col, int row) {
  return static_cast<std::uint8_t>(0x80 | ((col + row) % 0x7F));
}

class WindowKit : public ::testing::Test {
protected:
  void SetUp() override {
    console::TheScreen = console::Screen{};
    window::Init();
    for (int row = 1; row <= console::Rows; ++row)
      for (int col = 1; col <= console::Columns; ++col)
        console::PutCells(col, row, PatternAttr(col, row), std::string(1, PatternChar(col, row)));
    console::SetWindow(1, 1, 80, 23);
    console::GotoXY(37, 12);
    console::SetAttr(0x1E);
  }
  static void ExpectCell(int col, int row, char ch, std::uint8_t attr) {
    console::Cell c = console::CellAt(col, row);
    EXPECT_EQ(c.Char, static_cast<std::uint8_t>(ch)) << "char at " << col << "," << row;
    EXPECT_EQ(c.Attr, attr) << "colour at " << col << "," << row;
  }
  static void ExpectPattern(int col, int row) {
    ExpectCell(col, row, PatternChar(col, row), PatternAttr(col, row));
  }
};

// The frame and shadow of the modem window's rectangle, cell by cell over
// the whole screen: every cell is frame, inside, shadow or left as it was.
TEST_F(WindowKit, OpenDrawsFrameInsideAndShadowWhereTheyBelong) {
  ASSERT_TRUE(window::Open(15, 6, 70, 19, 15, 3, window::DoubleFrameShadow));
  EXPECT_EQ(window::Depth(), 1);
  for (int row = 1; row <= console::Rows; ++row)
    for (int col = 1; col <= console::Columns; ++col) {
      bool inWindow = col >= 15 && col <= 70 && row >= 6 && row <= 19;
      bool shadow = (col == 14 && row >= 7 && row <= 20) || (row == 20 && col >= 15 && col <= 68);
      if (inWindow) {
        bool top = row == 6, bottom = row == 19, left = col == 15, right = col == 70;
        char ch = ' ';
        if (top || bottom) ch = '\xCD';
        if (left || right) ch = '\xBA';
        if (top && left) ch = '\xC9';
        if (top && right) ch = '\xBB';
        if (bottom && left) ch = '\xC8';
        if (bottom && right) ch = '\xBC';
        ExpectCell(col, row, ch, FrameAttr);
      } else if (shadow) {
        ExpectCell(col, row, Block, ShadowAttr);
      } else {
        ExpectPattern(col, row);
      }
    }
  // The cursor, the text window and the colour stay as they were.
  EXPECT_EQ(console::WhereX(), 37);
  EXPECT_EQ(console::WhereY(), 12);
  EXPECT_EQ(console::GetAttr(), 0x1E);
}

TEST_F(WindowKit, CloseRestoresEverythingItCoveredAndTheCursor) {
  ASSERT_TRUE(window::Open(15, 6, 70, 19, 15, 3, window::DoubleFrameShadow));
  window::WriteAt(20, 10, 2, 0, "inside");
  console::GotoXY(1, 1); // the door's output moved the cursor meanwhile
  window::Close();
  EXPECT_EQ(window::Depth(), 0);
  for (int row = 1; row <= console::Rows; ++row)
    for (int col = 1; col <= console::Columns; ++col)
      ExpectPattern(col, row);
  EXPECT_EQ(console::WhereX(), 37);
  EXPECT_EQ(console::WhereY(), 12);
  window::Close(); // nothing open: nothing happens
  ExpectPattern(15, 6);
}

TEST_F(WindowKit, NestedWindowsCloseNewestFirst) {
  ASSERT_TRUE(window::Open(15, 6, 70, 19, 15, 3, window::DoubleFrameShadow));
  console::Screen afterFirst = console::TheScreen;
  ASSERT_TRUE(window::Open(30, 10, 50, 22, 14, 1, window::DoubleFrameShadow));
  ExpectCell(29, 23, Block, ShadowAttr); // its shadow falls over the first window and below
  ExpectCell(30, 23, Block, ShadowAttr);
  window::Close();
  for (int row = 1; row <= console::Rows; ++row)
    for (int col = 1; col <= console::Columns; ++col) {
      console::Cell want = afterFirst.Cells[row - 1][col - 1];
      ExpectCell(col, row, static_cast<char>(want.Char), want.Attr);
    }
  window::Close();
  ExpectPattern(14, 20);
  ExpectPattern(40, 12);
}

TEST_F(WindowKit, RefusesWhatDoesNotFitAndTouchesNothing) {
  // A shadow left of column 1 or below row 25 has no room.
  EXPECT_FALSE(window::Open(1, 6, 70, 19, 15, 3, window::DoubleFrameShadow));
  EXPECT_FALSE(window::Open(15, 6, 70, 25, 15, 3, window::DoubleFrameShadow));
  EXPECT_FALSE(window::Open(15, 6, 81, 19, 15, 3, window::DoubleFrameShadow));
  EXPECT_FALSE(window::Open(15, 6, 15, 19, 15, 3, window::DoubleFrameShadow));
  EXPECT_EQ(window::Depth(), 0);
  for (int col = 1; col <= console::Columns; ++col) {
    ExpectPattern(col, 6);
    ExpectPattern(col, 25);
  }
  // Without a shadow the whole screen is usable.
  ASSERT_TRUE(window::Open(1, 1, 80, 25, 15, 3, 1));
  ExpectCell(1, 1, '\xC9', FrameAttr);
  ExpectCell(80, 25, '\xBC', FrameAttr);
  window::Close();
  ExpectPattern(1, 1);
  ExpectPattern(80, 25);
}

TEST_F(WindowKit, WriteAtPutsRawBytesWithoutMovingTheCursorAndStopsAtColumn80) {
  window::WriteAt(5, 3, 14, 3, "a|09\r\n\x07z");
  EXPECT_EQ(vpt::RowText(3, 5, 12), "a|09\r\n\x07z");
  for (int col = 5; col <= 12; ++col)
    EXPECT_EQ(console::CellAt(col, 3).Attr, 0x3E);
  ExpectPattern(4, 3);
  ExpectPattern(13, 3);

  window::WriteAt(76, 8, 2, 0, "ABCDEFGH");
  EXPECT_EQ(vpt::RowText(8, 76, 80), "ABCDE");
  EXPECT_EQ(console::CellAt(80, 8).Attr, 0x02);
  ExpectPattern(1, 9); // not run on into the next row
  ExpectPattern(2, 9);

  window::WriteAt(81, 8, 2, 0, "X");
  window::WriteAt(1, 26, 2, 0, "X");
  ExpectPattern(1, 9);
  EXPECT_EQ(console::WhereX(), 37);
  EXPECT_EQ(console::WhereY(), 12);
  EXPECT_EQ(console::GetAttr(), 0x1E);
}

TEST_F(WindowKit, ScrollUpMovesTheRowsAndBlanksTheBottomInItsColours) {
  window::WriteAt(18, 10, 2, 0, "first");
  window::WriteAt(18, 11, 2, 0, "second");
  window::WriteAt(18, 12, 4, 0, "third");
  window::ScrollUp(18, 10, 67, 12);
  EXPECT_EQ(vpt::RowText(10, 18, 23), "second");
  EXPECT_EQ(vpt::RowText(11, 18, 22), "third");
  EXPECT_EQ(console::CellAt(18, 11).Attr, 0x04);
  EXPECT_EQ(vpt::RowText(12, 18, 67), std::string(50, ' '));
  EXPECT_EQ(console::CellAt(18, 12).Attr, 0x04) << "the bottom row keeps its colours";
  EXPECT_EQ(console::CellAt(67, 12).Attr, PatternAttr(67, 12));
  // Beside and above the rectangle nothing moved.
  ExpectPattern(17, 11);
  ExpectPattern(68, 11);
  ExpectPattern(18, 9);
  ExpectPattern(18, 13);
}

} // namespace

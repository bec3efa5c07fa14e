/*
 * Drives the text screen through its window, cursor and colour calls and reads the cells back. All
 * calls work on one global screen, which the fixture replaces before each test. GotoXY, WhereX and
 * WhereY count from the window's corner, while SetWindow, PutCells, CellAt, RowText and the
 * rectangle calls use screen positions; both start at 1. Write and WriteChar move the cursor and
 * wrap and scroll inside the window, whereas PutCells heeds neither window nor cursor.
 */
#include "platform/screen/console.h"
#include "tests/support/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console = vp::console;

namespace {

class ConsoleTest : public ::testing::Test {
protected:
  // Text, window, colour and cursor all live in the one screen object, so assigning a new one
  // keeps a test from seeing what the last one left.
  void SetUp() override { console::TheScreen = console::Screen{}; }

  // Every row filled with its own letter, so moved rows can be told apart.
  static void FillRows(std::uint8_t attr) {
    // Row 1 is filled with A and row 25 with Y, so a letter tells which row a line came from.
    for (int row = 1; row <= console::Rows; ++row)
      console::PutCells(1, row, attr,
                        std::string(console::Columns, static_cast<char>('A' + row - 1)));
  }
};

TEST_F(ConsoleTest, WrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  FillRows(0x07);
  console::SetWindow(3, 2, 7, 4); // 5 columns, 3 rows
  console::SetAttr(0x1E);
  console::ClearWindow();
  console::Write("abcdefgh"); // 5 on the first row, 3 wrap
  EXPECT_EQ(vpt::RowText(2, 3, 7), "abcde");
  EXPECT_EQ(vpt::RowText(3, 3, 7), "fgh  ");
  EXPECT_EQ(console::WhereX(), 4);
  EXPECT_EQ(console::WhereY(), 2);

  console::Write("ijklmnopq"); // fills row 4 and scrolls once
  // "ij" completes the second row and "klmno" the third. Filling the last cell scrolls the window
  // at once, so "abcde" is gone and "pq" starts a blank row.
  EXPECT_EQ(vpt::RowText(2, 3, 7), "fghij");
  EXPECT_EQ(vpt::RowText(3, 3, 7), "klmno");
  EXPECT_EQ(vpt::RowText(4, 3, 7), "pq   ");
  EXPECT_EQ(console::CellAt(6, 4).Attr, 0x1E) << "the entering row is blank in the current colour";
  // The cursor follows "pq" to column 3 of the window's row 3, which is screen column 5, row 4.
  EXPECT_EQ(console::WhereX(), 3);
  EXPECT_EQ(console::WhereY(), 3);

  // Cells beside and around the window keep their text.
  EXPECT_EQ(vpt::RowText(1), std::string(80, 'A'));
  EXPECT_EQ(vpt::RowText(2, 1, 2), "BB");
  EXPECT_EQ(vpt::RowText(2, 8, 80), std::string(73, 'B'));
  EXPECT_EQ(vpt::RowText(5), std::string(80, 'E'));
}

TEST_F(ConsoleTest, ControlBytes) {
  struct Case {
    const char *name;
    std::string text;
    int x, y; // cursor afterwards, window 11-30 x 6-10
    // The window's first five cells, read as screen columns 11 to 15. Control bytes that are drawn
    // as glyphs show up here unchanged.
    std::string row6;
  };
  const std::vector<Case> cases = {
      {"BS in the first column stays", "\b", 1, 1, "     "},
      {"BS moves back without erasing", "abc\b\b", 2, 1, "abc  "},
      {"BS then text overwrites", "abc\bX", 4, 1, "abX  "},
      {"CR goes to the window's first column", "abc\r", 1, 1, "abc  "},
      {"CR then text overwrites from the left", "abc\rZ", 2, 1, "Zbc  "},
      {"LF keeps the column", "ab\n", 3, 2, "ab   "},
      {"BEL draws nothing", "a\a", 2, 1, "a    "},
      {"tab and form feed are glyphs", "\t\f", 3, 1, "\t\f   "},
      {"NUL is a glyph too", std::string(1, '\0'), 2, 1, std::string(1, '\0') + "    "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new screen, or text and cursor of the case before would show in its row.
    console::TheScreen = console::Screen{};
    console::SetWindow(11, 6, 30, 10);
    console::Write(c.text);
    EXPECT_EQ(console::WhereX(), c.x);
    EXPECT_EQ(console::WhereY(), c.y);
    EXPECT_EQ(vpt::RowText(6, 11, 15), c.row6);
  }
}

TEST_F(ConsoleTest, LineFeedAtTheBottomScrolls) {
  console::SetWindow(1, 1, 80, 23);
  console::GotoXY(5, 23);
  console::PutCells(1, 23, 0x07, "last");
  console::PutCells(1, 24, 0x07, "status");
  console::WriteChar('\n');
  // A line feed alone does not return to the first column; that takes a CR.
  EXPECT_EQ(console::WhereX(), 5);
  EXPECT_EQ(console::WhereY(), 23);
  // The window's bottom row moved up by one, and the row that came in at 23 is blank.
  EXPECT_EQ(vpt::RowText(22, 1, 4), "last");
  EXPECT_EQ(vpt::RowText(23, 1, 4), "    ");
  EXPECT_EQ(vpt::RowText(24, 1, 6), "status") << "rows below the window never move";
}

TEST_F(ConsoleTest, LastCellOfTheScreenScrollsUnlessTheWindowIsWidened) {
  FillRows(0x07);
  console::GotoXY(80, 25);
  console::WriteChar('x');
  // The x is drawn first and the scroll follows, so it ends up one row higher beside a Y from row
  // 25.
  EXPECT_EQ(vpt::RowText(24, 79, 80), "Yx") << "without widening the screen scrolls";
  EXPECT_EQ(vpt::RowText(25), std::string(80, ' '));
  EXPECT_EQ(vpt::RowText(1), std::string(80, 'B'));
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 25);

  FillRows(0x07);
  console::GotoXY(80, 25);
  // With the edge at 81, column 80 is no longer the last one, so writing there neither wraps nor
  // scrolls. This is how the bottom right cell can be filled.
  console::SetWindowRight(81);
  console::WriteChar('x');
  // The edge goes back only after the write. The cursor is not pulled in with it and stays at 81.
  console::SetWindowRight(80);
  EXPECT_EQ(vpt::RowText(25, 79, 80), "Yx") << "widened: written in place";
  EXPECT_EQ(vpt::RowText(1), std::string(80, 'A')) << "widened: no scroll";
  EXPECT_EQ(console::WhereX(), 81) << "the cursor stands past the edge";
  EXPECT_EQ(console::WhereY(), 25);

  // The next byte drawn goes to a fresh line, as it would have.
  console::WriteChar('y');
  // The cursor was already past the edge, so the y wraps before it is drawn: the screen scrolls
  // and the y opens row 25.
  EXPECT_EQ(vpt::RowText(24, 79, 80), "Yx");
  EXPECT_EQ(vpt::RowText(25, 1, 2), "y ");
  EXPECT_EQ(console::WhereX(), 2);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowLeavesTheCursor) {
  console::SetWindow(11, 6, 30, 10);
  console::GotoXY(3, 2);
  // The window is 20 by 5, so {21, 1} and {1, 6} miss it by one. {80, 25} is on the screen but not
  // in the window. Such moves are ignored, not clamped to the edge.
  const int moves[][2] = {{0, 1}, {1, 0}, {21, 1}, {1, 6}, {-1, 3}, {80, 25}};
  for (const auto &m : moves) {
    console::GotoXY(m[0], m[1]);
    EXPECT_EQ(console::WhereX(), 3) << m[0] << "," << m[1];
    EXPECT_EQ(console::WhereY(), 2) << m[0] << "," << m[1];
  }
  console::GotoXY(20, 5); // the window's last cell
  // Column 20 of a window starting at 11 is screen column 30, and row 5 from 6 is row 10.
  EXPECT_EQ(console::TheScreen.CursorX, 30);
  EXPECT_EQ(console::TheScreen.CursorY, 10);
}

TEST_F(ConsoleTest, PutCellsRunsOnIntoTheNextRowAndStopsAtTheEnd) {
  // Rows 24 and 25 lie outside this window, which must not keep PutCells from reaching them.
  console::SetWindow(1, 1, 80, 23);
  console::GotoXY(7, 3);
  std::string line1(85, '1');
  console::PutCells(1, 24, 0x1F, line1);
  EXPECT_EQ(vpt::RowText(24), std::string(80, '1'));
  EXPECT_EQ(vpt::RowText(25, 1, 6), "11111 ") << "the tail lands in row 25";
  EXPECT_EQ(console::CellAt(5, 25).Attr, 0x1F);
  console::PutCells(1, 25, 0x70, std::string(80, '2'));
  EXPECT_EQ(vpt::RowText(25), std::string(80, '2'));

  // Far more than fits: stops after (80, 25), nothing else is touched.
  console::PutCells(79, 25, 0x4F, std::string(500, '3'));
  // Only two of the 500 characters fit, in columns 79 and 80; the 2 before them is from the call
  // above. The rest must not wrap round to row 1.
  EXPECT_EQ(vpt::RowText(25, 78, 80), "233");
  EXPECT_EQ(vpt::RowText(1), std::string(80, ' '));
  EXPECT_EQ(console::WhereX(), 7) << "the cursor does not move";
  EXPECT_EQ(console::WhereY(), 3);
}

TEST_F(ConsoleTest, InsertAndDeleteLineStayInTheWindow) {
  FillRows(0x07);
  console::SetWindow(1, 2, 80, 5);
  console::SetAttr(0x30);
  console::GotoXY(4, 2); // screen row 3
  console::InsertLine();
  std::string rows;
  for (int row = 1; row <= 6; ++row)
    rows += vpt::RowText(row, 1, 1);
  // The window's rows B, C, D, E become B, blank, C, D. A and F lie outside it and stay.
  EXPECT_EQ(rows, "AB CDF") << "row E is lost at the window's bottom";
  EXPECT_EQ(console::CellAt(40, 3).Attr, 0x30);
  EXPECT_EQ(console::WhereX(), 4);
  EXPECT_EQ(console::WhereY(), 2);

  console::DeleteLine();
  console::DeleteLine();
  rows.clear();
  for (int row = 1; row <= 6; ++row)
    rows += vpt::RowText(row, 1, 1);
  // The first delete takes out the blank row and the second takes out C. D moves up, and two blank
  // rows fill the window's bottom.
  EXPECT_EQ(rows, "ABD  F");
  EXPECT_EQ(console::CellAt(80, 5).Attr, 0x30);
}

TEST_F(ConsoleTest, ClearWindowAndToEndOfLine) {
  FillRows(0x07);
  console::SetWindow(11, 6, 30, 10);
  console::SetAttr(0x4E);
  console::GotoXY(15, 3);
  console::ClearToEol();
  // Window column 15 is screen column 25, so the H's in 10 to 24 stay, the six cells 25 to 30 are
  // blanked and the H at 31, beyond the window, remains.
  EXPECT_EQ(vpt::RowText(8, 10, 31), std::string(15, 'H') + std::string(6, ' ') + 'H');
  EXPECT_EQ(console::CellAt(30, 8).Attr, 0x4E);
  EXPECT_EQ(console::WhereX(), 15);

  console::ClearWindow();
  for (int row = 6; row <= 10; ++row)
    EXPECT_EQ(vpt::RowText(row, 10, 31),
              std::string(1, 'A' + row - 1) + std::string(20, ' ') + std::string(1, 'A' + row - 1));
  EXPECT_EQ(console::CellAt(11, 6).Attr, 0x4E);
  // Column 10 is just left of the window and must keep its colour as well as its letter.
  EXPECT_EQ(console::CellAt(10, 6).Attr, 0x07);
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 1);
}

TEST_F(ConsoleTest, ColourOperations) {
  struct Case {
    std::uint8_t before;
    void (*op)();
    std::uint8_t after;
  };
  // Bits 0 to 3 of an attribute are the foreground, 4 to 6 the background and bit 7 blink.
  // TextBackground(9) keeps only the low three bits, 9 & 7 = 1, so 0x07 becomes 0x17. The bright
  // calls change bit 3 alone.
  const Case cases[] = {
      {0x9C, [] { console::TextColor(3); }, 0x13}, // keeps background, clears blink
      {0x07, [] { console::TextColor(14); }, 0x0E},
      {0x8E, [] { console::TextBackground(4); }, 0xCE}, // keeps foreground and blink
      {0x07, [] { console::TextBackground(9); }, 0x17}, // only 0-7
      {0x13, [] { console::BrightOn(); }, 0x1B},
      {0x9B, [] { console::BrightOff(); }, 0x93},
  };
  for (const Case &c : cases) {
    console::SetAttr(c.before);
    c.op();
    EXPECT_EQ(console::GetAttr(), c.after) << "from " << int(c.before);
  }
  console::SetAttr(0x2A);
  console::WriteChar('q');
  EXPECT_EQ(console::CellAt(1, 1).Attr, 0x2A);
}

TEST_F(ConsoleTest, ScrollRectUpKeepsTheBottomRowsColours) {
  FillRows(0x07);
  console::PutCells(10, 8, 0x1E, "xyz");
  console::ScrollRectUp(10, 5, 12, 8);
  // Only columns 10 to 12 move, so the E's on either side stay while F comes up between them.
  EXPECT_EQ(vpt::RowText(5, 9, 13), "EFFFE");
  EXPECT_EQ(vpt::RowText(7, 9, 13), "GxyzG");
  EXPECT_EQ(vpt::RowText(8, 9, 13), "H   H");
  // Here the blanked row keeps its old colours, whereas a window that scrolls fills the new row
  // with the current colour.
  EXPECT_EQ(console::CellAt(11, 8).Attr, 0x1E) << "blanked in the colours it had";
  EXPECT_EQ(console::CellAt(11, 7).Attr, 0x1E);
  EXPECT_EQ(console::CellAt(11, 5).Attr, 0x07);
}

TEST_F(ConsoleTest, SaveAndRestoreARectangle) {
  FillRows(0x07);
  console::PutCells(20, 10, 0x5D, "saved");
  const int l = 15, t = 9, r = 70, b = 20;
  // Room for 56 columns by 12 rows, 672 cells; the caller owns the buffer and has to size it for
  // both edges included.
  std::vector<console::Cell> saved((r - l + 1) * (b - t + 1));
  console::SaveRect(l, t, r, b, saved.data());
  console::Screen before = console::TheScreen;
  // Every cell is overwritten, so a restore that writes too little or too much shows up in the
  // comparison below.
  for (int row = 1; row <= 25; ++row)
    console::PutCells(1, row, 0x4F, std::string(80, '#'));
  console::RestoreRect(l, t, r, b, saved.data());
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      bool inside = col >= l && col <= r && row >= t && row <= b;
      console::Cell want = inside ? before.Cells[row - 1][col - 1] : console::Cell{'#', 0x4F};
      console::Cell got = console::CellAt(col, row);
      // ASSERT stops at the first wrong cell; EXPECT could report up to 2000 of them.
      ASSERT_EQ(got.Char, want.Char) << col << "," << row;
      ASSERT_EQ(got.Attr, want.Attr) << col << "," << row;
    }
}

} // namespace

// The local ANSI emulation, checked on the screen model's cells and cursor.
#include <gtest/gtest.h>

#include <string>

#include "platform/screen/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/session.h"
#include "tests/support/screen_model.h"

namespace {

using namespace vp;
using console::TheScreen;
using vpt::AttrAt;
using vpt::RowText;

void Feed(std::string_view bytes) {
  for (char c : bytes)
    RenderAnsi(static_cast<std::uint8_t>(c));
}

class AnsiTest : public ::testing::Test {
protected:
  void SetUp() override {
    console::Init();
    console::SetWindow(1, 1, 80, 25);
    console::SetAttr(7);
    console::ClearWindow();
    console::SetWindow(1, 1, 80, 23);
    console::SetAttr(DefaultAttr);
    ResetAnsi();
    ResetOutput();
  }
};

TEST_F(AnsiTest, CursorCommands) {
  struct Case {
    int X, Y; // start
    const char *Bytes;
    int WantX, WantY;
  };
  const Case cases[] = {
      {10, 10, "\x1B[H", 1, 1},    {10, 10, "\x1B[1;1H", 1, 1},
      {10, 10, "\x1B[0;0f", 1, 1}, {1, 1, "\x1B[5;10H", 10, 5},
      {7, 3, "\x1B[12H", 1, 12},   {7, 3, "\x1B[;12H", 12, 1},
      {7, 3, "\x1B[5A", 7, 1},     {7, 3, "\x1B[0A", 7, 3},
      {7, 3, "\x1B[A", 7, 2},      {7, 3, "\x1B[1;2A", 7, 3}, // a count with ";" is no number
      {7, 3, "\x1B[99B", 7, 23}, // stops at the window's bottom, not the screen's
      {7, 3, "\x1B[2B", 7, 5},     {7, 3, "\x1B[99C", 80, 3},
      {7, 3, "\x1B[C", 8, 3},      {7, 3, "\x1B[99D", 1, 3},
      {7, 3, "\x1B[3D", 4, 3},     {7, 3, "\x1B[24;1H", 7, 3}, // row 24 belongs to the status bar
      {7, 3, "\x1B[5;81H", 7, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Bytes + 1);
    console::GotoXY(c.X, c.Y);
    Feed(c.Bytes);
    EXPECT_EQ(console::WhereX(), c.WantX);
    EXPECT_EQ(console::WhereY(), c.WantY);
    EXPECT_TRUE(Ansi.Sequence.Empty());
  }
}

TEST_F(AnsiTest, CursorPositionSetsTheTargetEvenOutsideTheWindow) {
  Feed("\x1B[5;10H");
  EXPECT_EQ(Ansi.CursorTargetX, 10);
  EXPECT_EQ(Ansi.CursorTargetY, 5);
  Feed("\x1B[30;2H");
  EXPECT_EQ(Ansi.CursorTargetX, 2);
  EXPECT_EQ(Ansi.CursorTargetY, 30);
  EXPECT_EQ(console::WhereX(), 10);
  EXPECT_EQ(console::WhereY(), 5);
}

TEST_F(AnsiTest, WhatReachesTheScreen) {
  struct Case {
    const char *Bytes;
    const char *Row1; // the first cells of row 1 afterwards
  };
  const Case cases[] = {
      {"\x1B[sHello", "Hello"},                      // "s" ends its sequence
      {"\x1B[=7hAB", "AB"},                          // mode set: nothing shown
      {"\x1B[?7hAB", "AB"},      {"\x1BXY", "XY"},   // ESC dropped, X shown
      {"\x1B[,Z", ",Z"},                             // sequence abandoned, comma shown
      {"\x1B[12;3xQ", "xQ"},                         // unknown final shown like a comma
      {"\x1B[5pA\x1B[lB", "AB"}, {"\"q\"", "\"q\""}, // quotes outside a sequence are text
      {"\x1B[\"HAB\"mX", "X"},                       // quoted letters do not end the sequence
      {"\x1B[\"\"HX", "X"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Bytes);
    SetUp();
    Feed(c.Bytes);
    std::string want = c.Row1;
    EXPECT_EQ(RowText(1, 1, static_cast<int>(want.size()) + 2), want + "  ");
    EXPECT_TRUE(Ansi.Sequence.Empty());
    EXPECT_FALSE(Ansi.QuoteMode);
  }
}

TEST_F(AnsiTest, SaveAndRestore) {
  Feed("\x1B[u"); // nothing saved yet: stays
  EXPECT_EQ(console::WhereX(), 1);
  console::GotoXY(20, 7);
  Feed("\x1B[sHello\x1B[10;1H\x1B[2J\x1B[uX");
  EXPECT_EQ(RowText(7, 20, 21), "X ");
  EXPECT_EQ(console::WhereX(), 21);
  EXPECT_EQ(console::WhereY(), 7);
}

TEST_F(AnsiTest, LongSequenceIsCutAtFortyAndItsFinalStillActs) {
  // ESC [ and 38 parameter characters fit: "5;" and 36 zeros. The "79"
  // that would make the column 79 is dropped.
  std::string seq = "\x1B[5;" + std::string(36, '0') + "79H";
  Feed(seq);
  EXPECT_EQ(console::WhereY(), 5);
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_TRUE(Ansi.Sequence.Empty());
  Feed("A");
  EXPECT_EQ(RowText(5, 1, 2), "A ");
}

TEST_F(AnsiTest, Colours) {
  struct Case {
    const char *Bytes; // from the start state, then "X" is drawn
    std::uint8_t Attr;
  };
  const Case cases[] = {
      {"", DefaultAttr},
      {"\x1B[1;33m", 14},
      {"\x1B[33;1m", 6},        // bright comes too late for this colour
      {"\x1B[33;1;32m", 10},    // ... but not for the next one
      {"\x1B[1m", DefaultAttr}, // bright alone changes nothing yet
      {"\x1B[0;37m", 7},
      {"\x1B[1;31m\x1B[m", DefaultAttr},
      {"\x1B[1;31m\x1B[0m\x1B[32m", 2}, // reset drops the bright offset
      {"\x1B[1;31;;32m", 2},            // an empty number is a reset
      {"\x1B[44m", 0x13},
      {"\x1B[1;33;44m", 0x1E},
      {"\x1B[44;37m", 0x17},
      {"\x1B[5m", 0x83},
      {"\x1B[5;35m", 0x05}, // a foreground clears blink
      {"\x1B[5;41m", 0xC3}, // a background keeps it
      {"\x1B[1;32;41;7m", 0x70},
      {"\x1B[30;47m", 0x70},
      {"\x1B[2;8;38;48;99m", DefaultAttr},
      {"\x1B[35;?5m", 5}, // no number: no effect
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Bytes);
    SetUp();
    Feed(c.Bytes);
    Feed("X");
    EXPECT_EQ(AttrAt(1, 1), c.Attr);
  }
}

TEST_F(AnsiTest, ClearWindowUsesTheColourThenResetsIt) {
  console::SetWindow(1, 1, 80, 25);
  console::PutCells(1, 24, 31, "status");
  console::SetWindow(1, 1, 80, 23);
  Feed("text\x1B[1;31;44m\x1B[2J");
  EXPECT_EQ(RowText(1, 1, 4), "    ");
  EXPECT_EQ(AttrAt(1, 1), 0x1C);
  EXPECT_EQ(AttrAt(80, 23), 0x1C);
  EXPECT_EQ(RowText(24, 1, 6), "status"); // outside the window
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 1);
  Feed("X");
  EXPECT_EQ(AttrAt(1, 1), DefaultAttr);
}

class EraseTest : public AnsiTest {
protected:
  void SetUp() override {
    AnsiTest::SetUp();
    for (int row = 1; row <= 23; ++row)
      console::PutCells(1, row, 7, std::string(80, 'a' + row % 26));
  }
};

TEST_F(EraseTest, ToTheEndOfTheWindowOnTheLastLineDoesNotScroll) {
  console::GotoXY(5, 23);
  Feed("\x1B[J");
  EXPECT_EQ(RowText(23, 1, 5), std::string(4, 'a' + 23 % 26) + " ");
  EXPECT_EQ(RowText(23, 5, 80), std::string(76, ' '));
  EXPECT_EQ(RowText(22), std::string(80, 'a' + 22 % 26));
  EXPECT_EQ(console::WhereX(), 5);
  EXPECT_EQ(console::WhereY(), 23);
}

TEST_F(EraseTest, ToTheEndOfTheWindow) {
  console::SetAttr(0x12);
  console::GotoXY(80, 10);
  Feed("\x1B[J");
  EXPECT_EQ(RowText(10, 79, 80), std::string(1, 'a' + 10) + " ");
  EXPECT_EQ(AttrAt(80, 10), 0x12);
  for (int row = 11; row <= 23; ++row)
    EXPECT_EQ(RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(RowText(9), std::string(80, 'a' + 9));
  EXPECT_EQ(console::WhereX(), 80);
  EXPECT_EQ(console::WhereY(), 10);
}

TEST_F(EraseTest, FromTheWindowsStartThroughTheCursor) {
  console::GotoXY(3, 4);
  Feed("\x1B[s\x1B[1J");
  for (int row = 1; row <= 3; ++row)
    EXPECT_EQ(RowText(row), std::string(80, ' ')) << row;
  EXPECT_EQ(RowText(4, 1, 4), std::string("   ") + char('a' + 4));
  EXPECT_EQ(RowText(5), std::string(80, 'a' + 5));
  EXPECT_EQ(console::WhereX(), 3);
  Feed("\x1B[3J\x1B[0J"); // other parameters: nothing
  EXPECT_EQ(RowText(5), std::string(80, 'a' + 5));
  console::GotoXY(1, 1);
  Feed("\x1B[u"); // erasing kept the saved position
  EXPECT_EQ(console::WhereX(), 3);
  EXPECT_EQ(console::WhereY(), 4);
}

TEST_F(EraseTest, LineCommands) {
  console::GotoXY(10, 5);
  Feed("\x1B[K");
  EXPECT_EQ(RowText(5, 9, 10), std::string(1, 'a' + 5) + " ");
  Feed("\x1B[2L");
  EXPECT_EQ(RowText(5), std::string(80, ' '));
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  EXPECT_EQ(RowText(7, 1, 9), std::string(9, 'a' + 5));
  EXPECT_EQ(RowText(23), std::string(80, 'a' + 21)); // the last rows are lost
  Feed("\x1B[M");
  EXPECT_EQ(RowText(6, 1, 9), std::string(9, 'a' + 5));
  Feed("\x1B[1;1M\x1B[1;1L"); // counts that are no number: nothing
  EXPECT_EQ(RowText(6, 1, 9), std::string(9, 'a' + 5));
  EXPECT_EQ(RowText(24, 1, 3), "   "); // rows below the window untouched
}

TEST_F(AnsiTest, PositionReportIsShownLocally) {
  console::GotoXY(7, 3);
  Feed("\x1B[6n");
  EXPECT_EQ(RowText(3, 7, 13), "[3;7R  ");
}

} // namespace

// The display-file interpreter on the screen model, and ShowDisplayFile's
// choice of file in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/screen/console.h"
#include "runtime/display.h"
#include "runtime/session.h"
#include "tests/support/local_session.h"
#include "tests/support/pty.h"
#include "tests/support/screen_model.h"

namespace {

// Feeds the bytes one at a time. What the interpreter keeps between bytes is in vp::FileRender, so
// a sequence may go on in a later call. The loop variable is unsigned so that bytes from 128 up do
// not become negative.
void Render(const std::string &bytes) {
  for (unsigned char b : bytes)
    vp::RenderFileChar(b);
}

class FileRender : public ::testing::Test {
protected:
  void SetUp() override {
    vpt::StartLocalSession();
    // Clears any half-read sequence and saved cursor that an earlier test left in the global
    // state.
    vp::FileRender = vp::FileRenderState{};
    vp::PlainLocalDisplay = false;
  }
};

// One run: cursor and colour are set from the Start values, Bytes are drawn, and the rest is
// compared. Name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
struct Case {
  const char *Name;
  int StartX, StartY;
  std::uint8_t StartAttr;
  std::string Bytes;
  int X, Y;          // cursor afterwards
  std::uint8_t Attr; // colour afterwards
  const char *Row;   // text of the start row afterwards, or null
};

// Colours are text-mode attributes: bits 0 to 2 foreground, bit 3 bright, bits 4 to 6 background,
// bit 7 blink. ANSI numbers its colours with red and blue swapped, so 33 becomes 6 and 44 becomes
// 1, and 1;33;44 gives 0x10 + 8 + 6 = 0x1E. Reverse swaps the two three-bit colours and clears
// bright: 0x9E, 6 on 1, becomes 0xE1, 1 on 6 with blink still set. A tab goes on to the next
// column divisible by 8, so 8 goes to 16.
const Case Cases[] = {
    {"position", 40, 10, 7, "\x1b[5;10H", 10, 5, 7, nullptr},
    {"position_f", 40, 10, 7, "\x1b[5;10f", 10, 5, 7, nullptr},
    {"home_empty", 40, 10, 7, "\x1b[H", 1, 1, 7, nullptr},
    {"home_zeros", 40, 10, 7, "\x1b[0;0H", 1, 1, 7, nullptr},
    {"row_only", 40, 10, 7, "\x1b[12H", 1, 12, 7, nullptr},
    {"column_only", 40, 10, 7, "\x1b[;12H", 12, 1, 7, nullptr},
    {"position_clamped", 40, 10, 7, "\x1b[99;99H", 80, 25, 7, nullptr},
    {"right_clamped", 75, 3, 7, "\x1b[10C", 80, 3, 7, nullptr},
    {"right_one", 75, 3, 7, "\x1b[C", 76, 3, 7, nullptr},
    {"left_clamped", 5, 3, 7, "\x1b[10D", 1, 3, 7, nullptr},
    {"up_clamped", 5, 3, 7, "\x1b[5A", 5, 1, 7, nullptr},
    {"up_zero_is_one", 5, 3, 7, "\x1b[0A", 5, 2, 7, nullptr},
    {"down_clamped", 5, 20, 7, "\x1b[9B", 5, 25, 7, nullptr},
    {"bright_brown_on_blue", 1, 1, 7, "\x1b[1;33;44m", 1, 1, 0x1E, nullptr},
    {"bright_after_colour", 1, 1, 7, "\x1b[33;1m", 1, 1, 0x0E, nullptr},
    {"empty_is_reset_to_grey", 1, 1, 0x9E, "\x1b[m", 1, 1, 7, nullptr},
    {"reset_in_list", 1, 1, 0x9E, "\x1b[0;31m", 1, 1, 4, nullptr},
    {"foreground_keeps_bright_and_background", 1, 1, 0x1E, "\x1b[32m", 1, 1, 0x1A, nullptr},
    {"background_keeps_blink", 1, 1, 0x8E, "\x1b[47m", 1, 1, 0xFE, nullptr},
    {"blink", 1, 1, 0x07, "\x1b[5m", 1, 1, 0x87, nullptr},
    {"reverse", 1, 1, 0x9E, "\x1b[7m", 1, 1, 0xE1, nullptr},
    {"unknown_number", 1, 1, 0x1E, "\x1b[2;38;49m", 1, 1, 0x1E, nullptr},
    {"question_mark_ends", 1, 1, 7, "\x1b[?7h", 3, 1, 7, "7h"},
    {"escape_and_other_dropped", 1, 1, 7, "\x1bXab", 3, 1, 7, "ab"},
    {"unknown_letter_dropped", 1, 1, 7, "\x1b[5hab", 3, 1, 7, "ab"},
    {"tab_from_1", 1, 4, 7, "\t", 8, 4, 7, nullptr},
    {"tab_from_8", 8, 4, 7, "\t", 16, 4, 7, nullptr},
    {"tab_from_9", 9, 4, 7, "\t", 16, 4, 7, nullptr},
    {"tab_in_80", 80, 4, 7, "\t", 80, 4, 7, nullptr},
    {"overlong_parameters_cut", 40, 10, 7, "\x1b[" + std::string(260, '0') + "5;10H", 1, 1, 7,
     nullptr},
};

class FileRenderCases : public FileRender, public ::testing::WithParamInterface<Case> {};

TEST_P(FileRenderCases, CursorColourAndText) {
  const Case &c = GetParam();
  // GotoXY takes the column first, while the sequences give the row first: 5;10H ends at column
  // 10, row 5.
  vp::console::GotoXY(c.StartX, c.StartY);
  vp::console::SetAttr(c.StartAttr);
  Render(c.Bytes);
  // The overlong case ends at 1, 1 because the 5;10 after 260 zeros no longer fits the kept
  // parameters; the zeros alone mean home.
  EXPECT_EQ(vp::console::WhereX(), c.X);
  EXPECT_EQ(vp::console::WhereY(), c.Y);
  EXPECT_EQ(vp::console::GetAttr(), c.Attr);
  if (c.Row) {
    EXPECT_EQ(vpt::TrimmedRow(c.StartY), c.Row);
  }
  // Each case must leave the interpreter ready for plain text, also those with an unknown or
  // overlong sequence.
  EXPECT_EQ(vp::FileRender.Mode, vp::FileRenderState::Normal);
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileRenderCases, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(FileRender, LastCellOfTheScreenDoesNotScroll) {
  // A marker in the top row: had the screen scrolled after the Q, it would be gone from there.
  vp::console::PutCells(1, 1, 7, "top");
  vp::console::GotoXY(80, 25);
  Render("Q");
  EXPECT_EQ(vp::console::CellAt(80, 25).Char, 'Q');
  EXPECT_EQ(vpt::TrimmedRow(1), "top");
  EXPECT_EQ(vp::console::TheScreen.Right, 80);
  // Elsewhere the last column wraps as usual.
  vp::console::GotoXY(80, 5);
  Render("ab");
  EXPECT_EQ(vp::console::CellAt(80, 5).Char, 'a');
  EXPECT_EQ(vp::console::CellAt(1, 6).Char, 'b');
}

TEST_F(FileRender, ClearsSavesAndRestores) {
  vp::console::PutCells(1, 3, 7, "keep this");
  vp::console::GotoXY(5, 3);
  // The cursor is at column 5, so the clear takes the blank after "keep" and the rest of the row.
  Render("\x1b[K");
  EXPECT_EQ(vpt::TrimmedRow(3), "keep");

  Render("\x1b[u"); // nothing saved yet
  EXPECT_EQ(vp::console::WhereX(), 5);
  // The save takes column 5, row 3; the restore has to undo the move to column 30, row 20.
  Render("\x1b[s\x1b[20;30H\x1b[u");
  EXPECT_EQ(vp::console::WhereX(), 5);
  EXPECT_EQ(vp::console::WhereY(), 3);

  Render("\x1b[1J"); // whatever the parameter, the whole window
  EXPECT_EQ(vpt::TrimmedRow(3), "");
  EXPECT_EQ(vp::console::WhereX(), 1);
  EXPECT_EQ(vp::console::WhereY(), 1);

  vp::console::PutCells(1, 2, 7, "more");
  vp::console::GotoXY(9, 9);
  Render("\x0c");
  EXPECT_EQ(vpt::TrimmedRow(2), "");
  EXPECT_EQ(vp::console::WhereX(), 1);
  EXPECT_EQ(vp::console::WhereY(), 1);
}

TEST_F(FileRender, SequenceSplitAcrossCallsIsOne) {
  Render("\x1b");
  Render("[1");
  // The 1 from the call before and this 0 make 10, so the cursor goes from column 1 to 11. Had
  // each call begun afresh, 0C would be drawn as text.
  Render("0C");
  EXPECT_EQ(vp::console::WhereX(), 11);
}

// What ANSI art is made of, shuffled: text of every length (also of
// bytes below 32 that are glyphs), colour lists, every cursor move with
// values in and out of range, saves and restores, clears, line ends and
// tabs, and now and then a sequence too long or cut by a stray byte.
std::string ArtMix(std::size_t size) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, so the value is taken from bit 8
    // up. The result is below n.
    return (seed >> 8) % n;
  };
  const char *items[] = {"\x1b[0;1;33;44m",
                         "\x1b[31m",
                         "\x1b[7m",
                         "\x1b[5;1;32;40;7m",
                         "\x1b[m",
                         "\x1b[;H",
                         "\x1b[12;70H",
                         "\x1b[99;99f",
                         "\x1b[3A",
                         "\x1b[30B",
                         "\x1b[77C",
                         "\x1b[D",
                         "\x1b[s",
                         "\x1b[u",
                         "\x1b[K",
                         "\x1b[2J",
                         "\r\n",
                         "\r",
                         "\n",
                         "\t",
                         "\x1b[?7h",
                         "\x1bX",
                         "\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3m",
                         "\x1b[00000000000000003C",
                         "\x1b[12\x1b[3C",
                         "\x01\x02\x1a",
                         "\x0c"};
  std::string out;
  while (out.size() < size) {
    if (next(3) == 0) {
      out += items[next(sizeof items / sizeof *items)];
      continue;
    }
    // Runs of 0 to 39 characters, about half of them small letters and the others bytes 0xB0 to
    // 0xDF, the shading and line-drawing glyphs of the PC character set.
    std::uint32_t n = next(40);
    for (std::uint32_t i = 0; i < n; ++i)
      out += static_cast<char>(next(2) ? 'a' + next(26) : 0xB0 + next(48));
  }
  return out;
}

// Runs of text in blocks draw what byte by byte draws: at the window's
// edges, through the screen's last cell, and around sequences cut by the
// block's end.
TEST_F(FileRender, BlocksDrawWhatBytesDraw) {
  std::string longText;
  for (int i = 0; i < 300; ++i)
    longText += static_cast<char>('A' + i % 26);
  const std::string mix = ArtMix(64 * 1024);
  // More lines than the window has rows, each in its own colour, some
  // cleared to their end: a scroll that moved a row wrongly shows.
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += "\x1b[" + std::to_string(31 + i % 7) + "mline " + std::to_string(i) +
             (i % 3 ? "\x1b[K" : "") + "\r\n";
  struct Case {
    const char *What;
    int Left, Top, Right, Bottom, X, Y; // window, then cursor inside it
    std::string Bytes;
    // Bytes handed over per call; sizes such as 3, 7, 37 and 45 cut text and sequences at changing
    // places.
    std::size_t Block;
  };
  const Case cases[] = {
      {"wraps and scrolls the session window", 1, 1, 80, 23, 70, 22, longText, 4096},
      {"narrow window", 10, 5, 40, 12, 25, 8, longText + "\r\n" + longText, 4096},
      {"through the screen's last cell", 1, 1, 80, 25, 70, 25, longText, 4096},
      {"from the row above the last", 1, 1, 80, 25, 1, 24, longText, 4096},
      {"last cell then more", 1, 1, 80, 25, 75, 25,
       "12345"
       "\x1b[1;1Hx" +
           longText,
       4096},
      {"sequence cut by blocks", 1, 1, 80, 23, 1, 1,
       "ab\x1b[1;31mcd\x1b[5;70H" + longText + "\x1b[s\tq\x1b[u\x0cend", 3},
      {"controls among text", 1, 1, 80, 23, 1, 1, "a\bb\rc\nd\ae\x1b[Kf" + longText, 7},
      {"art in the session window", 1, 1, 80, 23, 1, 1, mix, 4096},
      {"art in odd blocks", 1, 1, 80, 23, 1, 1, mix, 37},
      {"art on the whole screen", 1, 1, 80, 25, 1, 1, mix, 4096},
      {"art in a narrow window", 10, 5, 40, 12, 1, 1, mix, 4096},
      {"lines scroll a window of whole rows round", 1, 4, 80, 20, 1, 1, lines, 4096},
      {"lines in odd blocks", 1, 4, 80, 20, 1, 1, lines, 45},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    auto start = [&] {
      // Called again for each case, since one test body runs them all and the screen and
      // interpreter are global.
      SetUp();
      // Dots in a colour of their own tell an untouched cell from a cleared one.
      vp::console::PutCells(1, 1, 0x17, std::string(80 * 25, '.'));
      vp::console::SetWindow(c.Left, c.Top, c.Right, c.Bottom);
      vp::console::GotoXY(c.X, c.Y);
    };
    start();
    // Block after block, each way from the same state, compared after each
    // block: a difference cannot hide behind a later clear.
    vp::console::Screen byByte = vp::console::TheScreen, byBlock = byByte;
    // There is one global screen and one global interpreter state, so each way of drawing keeps
    // its own copies; they are put in place before its turn and taken out again after it.
    vp::FileRenderState stateByByte = vp::FileRender, stateByBlock = stateByByte;
    const auto *p = reinterpret_cast<const std::uint8_t *>(c.Bytes.data());
    for (std::size_t at = 0; at < c.Bytes.size(); at += c.Block) {
      std::size_t len = std::min(c.Block, c.Bytes.size() - at);
      vp::console::TheScreen = byByte;
      vp::FileRender = stateByByte;
      Render(std::string(c.Bytes, at, len));
      byByte = vp::console::TheScreen;
      stateByByte = vp::FileRender;
      vp::console::TheScreen = byBlock;
      vp::FileRender = stateByBlock;
      vp::RenderFileBlock(p + at, len);
      byBlock = vp::console::TheScreen;
      stateByBlock = vp::FileRender;
      for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
          const vp::console::Cell a = byByte.Cells[row - 1][col - 1],
                                  b = byBlock.Cells[row - 1][col - 1];
          ASSERT_TRUE(a.Char == b.Char && a.Attr == b.Attr)
              << "column " << col << ", row " << row << ", block at " << at;
        }
      ASSERT_EQ(byBlock.CursorX, byByte.CursorX) << "block at " << at;
      ASSERT_EQ(byBlock.CursorY, byByte.CursorY) << "block at " << at;
      ASSERT_EQ(byBlock.Right, byByte.Right) << "block at " << at;
      ASSERT_EQ(byBlock.Attr, byByte.Attr) << "block at " << at;
      ASSERT_EQ(stateByBlock.Mode, stateByByte.Mode) << "block at " << at;
      // A sequence cut at the block's end must leave the same half-read parameters both ways, or
      // the next block would finish it differently.
      ASSERT_EQ(stateByBlock.Params.View(), stateByByte.Params.View()) << "block at " << at;
      ASSERT_EQ(stateByBlock.SavedX, stateByByte.SavedX) << "block at " << at;
      ASSERT_EQ(stateByBlock.SavedY, stateByByte.SavedY) << "block at " << at;
    }
  }
}

// A block that ends just after a run and a sequence: nothing past its
// last byte is read (the sanitizer sees any read past a buffer of exactly
// the block's size), and it draws what its bytes draw one by one.
TEST_F(FileRender, BlockEndsRightAfterTextAndASequence) {
  std::vector<std::string> endings = {"\x1b", "\r\n", "\x1b[1;2H"};
  for (std::size_t digits = 0; digits <= 20; ++digits) {
    // Each third character is a semicolon: with digits at 5 this gives 11;11.
    std::string numbers;
    for (std::size_t i = 0; i < digits; ++i)
      numbers += i % 3 == 2 ? ';' : '1';
    endings.push_back("\x1b[" + numbers);       // cut short by the block's end
    endings.push_back("\x1b[" + numbers + "m"); // whole
  }
  for (std::size_t text = 0; text <= 40; ++text)
    for (const std::string &seq : endings) {
      SCOPED_TRACE(std::to_string(text) + " bytes of text before \"" + seq.substr(1) + "\"");
      std::string bytes = std::string(text, 'a') + seq;
      // A cut sequence leaves the interpreter in the middle of it, so both drawings need a fresh
      // start.
      SetUp();
      Render(bytes);
      const vp::console::Screen byByte = vp::console::TheScreen;
      SetUp();
      // A std::string keeps a zero byte after its text, which would hide a read one past the end;
      // the vector ends with the last byte.
      std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
      vp::RenderFileBlock(block.data(), block.size());
      const vp::console::Screen &s = vp::console::TheScreen;
      EXPECT_EQ(std::memcmp(s.Cells, byByte.Cells, sizeof s.Cells), 0);
      EXPECT_EQ(s.CursorX, byByte.CursorX);
      EXPECT_EQ(s.CursorY, byByte.CursorY);
    }
}

// Display files are asked for by bare name here, so the process moves into a scratch directory for
// each test. TearDown goes back to the old directory before it removes the scratch one.
class DisplayFiles : public FileRender {
protected:
  void SetUp() override {
    FileRender::SetUp();
    char tmpl[] = "/tmp/vp_display_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void WriteFile(const std::string &name, const std::string &bytes) {
    vpt::WriteFile(dir_ / name, bytes);
  }
  std::filesystem::path dir_, old_;
};

TEST_F(DisplayFiles, AnsiPrefersAnsThenAsc) {
  vp::Session.UserFlags = vp::FlagAnsi;
  // With no MENU.ANS there, an ANSI session has to fall back to this file.
  WriteFile("MENU.ASC", "plain");
  vp::ShowDisplayFile("MENU");
  EXPECT_FALSE(vp::DisplayFileMissing);
  EXPECT_EQ(vpt::TrimmedRow(1), "plain");

  vp::console::ClearWindow();
  WriteFile("MENU.ANS", "\x1b[1;31mcolour");
  vp::ShowDisplayFile("MENU");
  EXPECT_EQ(vpt::TrimmedRow(1), "colour");
  // Red is 4 and bright adds 8.
  EXPECT_EQ(vp::console::CellAt(1, 1).Attr, 12);
}

TEST_F(DisplayFiles, TtyTakesOnlyAsc) {
  vp::Session.UserFlags = 0;
  WriteFile("MENU.ANS", "ansi");
  // Set to false first, so that the true checked below must come from the call.
  vp::DisplayFileMissing = false;
  vp::ShowDisplayFile("MENU");
  EXPECT_TRUE(vp::DisplayFileMissing);
  EXPECT_EQ(vpt::TrimmedRow(1), "");

  vp::ShowDisplayFile("NOFILE");
  EXPECT_TRUE(vp::DisplayFileMissing);

  WriteFile("MENU.ASC", "tty");
  vp::ShowDisplayFile("MENU");
  // A file that is found clears the flag the failed call before had set.
  EXPECT_FALSE(vp::DisplayFileMissing);
  EXPECT_EQ(vpt::TrimmedRow(1), "tty");
}

TEST_F(DisplayFiles, CtrlZEndsTheFile) {
  WriteFile("HALF.ASC", std::string("shown\x1a"
                                    "hidden",
                                    12));
  vp::ShowDisplayFile("HALF");
  EXPECT_EQ(vpt::TrimmedRow(1), "shown");
  // The cursor stands right after the fifth letter, so neither the Ctrl-Z nor the text after it
  // was drawn.
  EXPECT_EQ(vp::console::WhereX(), 6);
}

TEST_F(DisplayFiles, TtyUsesTheInterpreterEvenWhenPlainIsAsked) {
  // The flag for plain display has no effect without the ANSI flag: the sequence still moves the
  // cursor to column 10, row 5.
  vp::PlainLocalDisplay = true;
  vp::Session.UserFlags = 0;
  WriteFile("POS.ASC", "\x1b[5;10Hx");
  vp::ShowDisplayFile("POS");
  EXPECT_EQ(vp::console::CellAt(10, 5).Char, 'x');
}

TEST_F(DisplayFiles, PlainLocalDisplayDrawsEscapeAsAGlyph) {
  vp::PlainLocalDisplay = true;
  vp::Session.UserFlags = vp::FlagAnsi;
  WriteFile("RAW.ANS", "\x1b[1mA");
  vp::ShowDisplayFile("RAW");
  EXPECT_EQ(vpt::TrimmedRow(1), "\x1b[1mA");
  // The escape byte, the bracket, 1 and m take columns 1 to 4, so A is at 5. An interpreted
  // sequence would have made it bright, 15 instead of 7.
  EXPECT_EQ(vp::console::CellAt(5, 1).Attr, 7);
}

} // namespace

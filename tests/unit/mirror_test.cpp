/*
 * Checks that the console's text screen comes out right on a terminal, from single glyphs and
 * colour sequences up to a live console on a pseudo-terminal. Glyph, AppendSgr and MakeView are
 * compared with tables. MirrorTest instead feeds each rendered string to a libvterm emulator and
 * compares its cells with the model; shadow, model and emulator carry over between Render calls,
 * so the emulator has to get every string in order. The live tests run Init on a pty and look at
 * the outcome or at the bytes on the master end.
 */
#include "platform/screen/mirror.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include <set>
#include <string>
#include <vector>

#include "platform/screen/console.h"
#include "tests/support/colours.h"

namespace console = vp::console;
namespace mirror = vp::mirror;

namespace {

// Decodes one UTF-8 string that must hold exactly one well-formed character.
bool OneCodePoint(std::string_view s, std::uint32_t &cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return false;
  // A four-byte lead or a stray continuation byte gives 0 and is refused, so a glyph has at most
  // three bytes.
  std::size_t len = b(0) < 0x80 ? 1 : (b(0) & 0xE0) == 0xC0 ? 2 : (b(0) & 0xF0) == 0xE0 ? 3 : 0;
  if (len == 0 || s.size() != len) return false;
  cp = len == 1 ? b(0) : len == 2 ? b(0) & 0x1F : b(0) & 0x0F;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 94 80 starts as 2, becomes 0x94 and ends as 0x2500.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The minimum refuses overlong forms: C1 81 decodes to 0x41, which needs only one byte.
  std::uint32_t min = len == 1 ? 0 : len == 2 ? 0x80 : 0x800;
  return cp >= min && !(cp >= 0xD800 && cp <= 0xDFFF);
}

TEST(Glyphs, EveryByteIsOnePrintableCharacter) {
  std::set<std::uint32_t> seen;
  for (int ch = 0; ch < 256; ++ch) {
    std::uint32_t cp = 0;
    ASSERT_TRUE(OneCodePoint(console::Glyph(static_cast<std::uint8_t>(ch)), cp)) << ch;
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "control code point for " << ch;
    if (ch != 0) {
      EXPECT_TRUE(seen.insert(cp).second) << "glyph of " << ch << " used twice";
    }
  }
  EXPECT_EQ(console::Glyph(0), " ");
  const struct {
    int ch;
    std::string_view glyph;
  } samples[] = {{1, "☺"},   {3, "♥"},   {15, "☼"},  {27, "←"},      {31, "▼"},  {65, "A"},
                 {127, "⌂"}, {128, "Ç"}, {176, "░"}, {196, "─"},     {201, "╔"}, {219, "█"},
                 {225, "ß"}, {227, "π"}, {254, "■"}, {255, "\u00a0"}};
  for (const auto &s : samples)
    EXPECT_EQ(console::Glyph(static_cast<std::uint8_t>(s.ch)), s.glyph) << s.ch;
}

// Bits 0 to 2 are the foreground, 3 makes it bright, 4 to 6 are the background and 7 blinks. The
// PC has red and blue the other way round from ANSI: 0x1E is bright 6 on 1, which becomes 93 on
// 44. The leading 0 clears what the sequence before had set.
TEST(Mirror, SgrFollowsThePcAttribute) {
  const struct {
    std::uint8_t attr;
    const char *sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},   {0x03, "\x1b[0;36;40m"},   {0x1E, "\x1b[0;93;44m"},
      {0x4F, "\x1b[0;97;41m"},   {0x08, "\x1b[0;90;40m"},   {0x61, "\x1b[0;34;43m"},
      {0x8C, "\x1b[0;91;40;5m"}, {0xF0, "\x1b[0;30;47;5m"},
  };
  for (const auto &c : cases) {
    std::string out;
    mirror::AppendSgr(out, c.attr);
    EXPECT_EQ(out, c.sgr) << int(c.attr);
  }
}

// Which model rows a terminal of each size shows, from its top.
TEST(MirrorView, SmallTerminalsKeepTheBarAndTheCursorRow) {
  // Rows 24 and 25 stay at the bottom; the lines left over show the end of rows 1 to 23 and move
  // up only if the cursor row would be missed. Ten lines leave eight: cursor row 20 lies within 16
  // to 23, but row 5 moves them to 5 to 12. Two lines leave none, so cursor row 12 is not shown.
  const struct {
    int Columns, Rows, CursorRow;
    int WantColumns;
    std::vector<int> WantRows;
  } cases[] = {
      {80, 25, 1, 80, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                       14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      {132, 50, 23, 80, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                         14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      {80, 24, 23, 80, {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                        14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      // The cursor above the rows that fit: the view starts at its row.
      {80, 24, 1, 80, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                       13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25}},
      {60, 10, 5, 60, {5, 6, 7, 8, 9, 10, 11, 12, 24, 25}},
      {60, 10, 20, 60, {16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
      // The cursor on the bar (the exit hook's whole-screen window).
      {40, 5, 25, 40, {21, 22, 23, 24, 25}},
      {80, 3, 12, 80, {12, 24, 25}},
      {10, 2, 12, 10, {24, 25}},
  };
  for (const auto &c : cases) {
    mirror::View v = mirror::MakeView(c.Columns, c.Rows, c.CursorRow);
    std::vector<int> rows(v.ModelRow, v.ModelRow + v.Rows);
    EXPECT_EQ(v.Columns, c.WantColumns) << c.Columns << "x" << c.Rows;
    EXPECT_EQ(rows, c.WantRows) << c.Columns << "x" << c.Rows << " cursor " << c.CursorRow;
  }
}

// A real terminal emulator that reads what the mirror writes.
class MirrorTest : public ::testing::Test {
protected:
  void SetUp() override {
    vt = vterm_new(console::Rows, console::Columns);
    vterm_set_utf8(vt, 1);
    // The screen belongs to vt, so TearDown frees only vt.
    vts = vterm_obtain_screen(vt);
    vterm_screen_reset(vts, 1);
    mirror::Forget(shadow);
    screen = console::Screen{};
  }
  void TearDown() override { vterm_free(vt); }

  // The emulator gets the bytes even when a test only looks at the string; otherwise it would fall
  // behind the shadow and later comparisons would fail.
  std::string Render() {
    std::string out;
    mirror::Render(shadow, screen, out);
    vterm_input_write(vt, out.data(), out.size());
    return out;
  }

  VTermScreenCell CellOf(int col, int row) {
    VTermScreenCell cell;
    vterm_screen_get_cell(vts, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }

  // The terminal's cell against the model's: glyph, colours, blink.
  void ExpectCellShown(int col, int row) {
    const console::Cell &want = screen.Cells[row - 1][col - 1];
    VTermScreenCell got = CellOf(col, row);
    std::uint32_t cp = 0;
    ASSERT_TRUE(OneCodePoint(console::Glyph(want.Char), cp));
    ASSERT_EQ(got.chars[0], cp) << "char " << int(want.Char) << " at " << col << "," << row;
    ASSERT_EQ(got.chars[1], 0u);
    ASSERT_EQ(got.width, 1);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.bg));
    // Both PcToAnsi calls pass more than the three colour bits, so the helper has to ignore the
    // rest. Bright adds 8: 0x1E wants foreground 3 + 8 = 11 and background 4. Brightness must come
    // from the colour index, which is why bold has to stay off.
    int fg = vpt::PcToAnsi(want.Attr) + (want.Attr & 8 ? 8 : 0);
    ASSERT_EQ(got.fg.indexed.idx, fg) << "attr " << int(want.Attr) << " at " << col << "," << row;
    ASSERT_EQ(got.bg.indexed.idx, vpt::PcToAnsi(want.Attr >> 4)) << col << "," << row;
    ASSERT_EQ(got.attrs.blink != 0, (want.Attr & 0x80) != 0) << col << "," << row;
    ASSERT_EQ(got.attrs.bold, 0u);
  }

  void ExpectScreenShown() {
    for (int row = 1; row <= console::Rows; ++row)
      for (int col = 1; col <= console::Columns; ++col) {
        ExpectCellShown(col, row);
        // A failed ASSERT leaves only ExpectCellShown, so the loops have to stop here or report up
        // to 2000 cells.
        if (HasFatalFailure()) return;
      }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    int x = screen.CursorX > console::Columns ? console::Columns : screen.CursorX;
    EXPECT_EQ(cursor.col + 1, x);
    EXPECT_EQ(cursor.row + 1, screen.CursorY);
  }

  VTerm *vt = nullptr;
  VTermScreen *vts = nullptr;
  mirror::Shadow shadow;
  console::Screen screen;
};

TEST_F(MirrorTest, TheTerminalShowsEveryGlyphAndColour) {
  for (int row = 1; row <= console::Rows; ++row)
    for (int col = 1; col <= console::Columns; ++col) {
      // Glyphs repeat every 256 cells and attributes change every third cell. As 37 is odd, i / 3
      // from 0 to 255 already gives all 256 attributes, and the 2000 cells take it up to 666.
      int i = (row - 1) * console::Columns + (col - 1);
      screen.Cells[row - 1][col - 1] = console::Cell{static_cast<std::uint8_t>(i % 256),
                                                     static_cast<std::uint8_t>((i / 3) * 37 % 256)};
    }
  screen.CursorX = 17;
  screen.CursorY = 9;
  Render();
  ExpectScreenShown();
}

TEST_F(MirrorTest, OnlyChangesAreDrawn) {
  console::Screen &s = screen;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      s.Cells[row - 1][col - 1] = console::Cell{static_cast<std::uint8_t>('a' + (col + row) % 26),
                                                static_cast<std::uint8_t>(row % 2 ? 0x1E : 0x07)};
  std::string first = Render();
  EXPECT_GT(first.size(), 2000u);
  EXPECT_EQ(Render(), "") << "nothing changed, nothing sent";

  s.Cells[11][39] = console::Cell{0xDB, 0x4F}; // (40, 12)
  std::string one = Render();
  // One cell needs a cursor move (8 bytes), a colour sequence (10) and a three-byte glyph, 21 in
  // all; the rest is room for putting the cursor back.
  EXPECT_LT(one.size(), 40u) << ::testing::PrintToString(one);
  ExpectScreenShown();

  // Same glyph, other colour: still a change.
  s.Cells[11][39].Attr = 0x4E;
  EXPECT_NE(Render(), "");
  ExpectScreenShown();

  // Only the cursor moves: one cursor movement, no cell.
  s.CursorX = 70;
  s.CursorY = 20;
  EXPECT_EQ(Render(), "\x1b[20;70H");

  // A cursor past the right edge (the widening trick) shows in column 80.
  s.CursorX = 81;
  s.CursorY = 25;
  EXPECT_EQ(Render(), "\x1b[25;80H");
  ExpectScreenShown();
  // CursorX is still 81; the position cut to 80 must not count as a new move on each call.
  EXPECT_EQ(Render(), "");

  // A row of changes with a few unchanged cells between them.
  for (int col = 1; col <= 80; col += 3)
    s.Cells[4][col - 1].Char = '*';
  std::string row = Render();
  // The 27 changed cells would cost 213 bytes if each had its own cursor move, so the limit holds
  // only if the mirror writes through the short unchanged gaps.
  EXPECT_LT(row.size(), 200u);
  ExpectScreenShown();
}

// A glyph in column 80 leaves the terminal's wrap pending, and in row 25 a wrap would scroll. The
// top row is filled as well, so that a scroll shows up as wrong cells there.
TEST_F(MirrorTest, LastColumnsAndLastCellDoNotScroll) {
  std::string lastRow(80, 'z');
  for (int col = 1; col <= 80; ++col)
    screen.Cells[24][col - 1].Char = 'z';
  for (int col = 1; col <= 80; ++col)
    screen.Cells[0][col - 1].Char = 't';
  Render();
  ExpectScreenShown();
  // A change in column 80 and then column 1 of the next row.
  screen.Cells[9][79].Char = 'R';
  screen.Cells[10][0].Char = 'L';
  Render();
  ExpectScreenShown();
}

// What the terminal got so far; the bytes are there once write returned.
std::string Drain(int fd) {
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // Five quiet milliseconds end the loop; without the poll, read would block on an empty master.
    if (poll(&p, 1, 5) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

// Which terminal Init takes, in a child of its own with `stdout` as its
// controlling terminal: 1 when it mirrors, 0 when not.
int MirroredInAChild(bool neverStdout) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // TIOCSCTTY works only for a session leader without a controlling terminal. All this happens
    // in a child because the session, standard output and console state belong to the whole
    // process.
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(3);
    dup2(slave, STDOUT_FILENO);
    unsetenv("VERIPORT_CONSOLE");
    if (neverStdout) console::NeverStdout();
    console::Init();
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(console::Mirrored() ? 1 : 0);
  }
  close(slave);
  int status = 0;
  // The master stays open until the child has ended, since closing it would hang up the child's
  // terminal.
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MirrorLive, StandardOutputIsTheTerminalUnlessItCarriesSomethingElse) {
  EXPECT_EQ(MirroredInAChild(false), 1);
  EXPECT_EQ(MirroredInAChild(true), 0) << "a caller's line on standard output";
}

// Init, Flush and Restore of the live console on a pseudo-terminal.
TEST(MirrorLive, DrawsOnTheNormalScreenAndLeavesTheLastText) {
  int master = -1, slave = -1;
  winsize size = {};
  size.ws_row = 30;
  size.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  // The test has no controlling terminal of its own to lend.
  ASSERT_EQ(setenv("VERIPORT_CONSOLE", ttyname(slave), 1), 0);

  // Nothing is checked while the test's own output goes to the pty.
  console::Init();
  bool active = console::Active(), mirrored = console::Mirrored();
  std::string raw = Drain(master);

  // Long output reaches the terminal without a wait, but not per byte.
  usleep(60000);
  // The 60 ms sleep outlasts the 50 ms between drawings, so this write is drawn at once. The y's
  // follow too soon and stay in the model until Flush sends them.
  console::Write(std::string(70, 'x'));
  std::string during = Drain(master);
  console::Write(std::string(70, 'y'));
  std::string soon = Drain(master);
  console::WriteChar(7);
  console::Flush();
  std::string bell = Drain(master);
  raw += during + bell;

  console::ClearWindow();
  console::SetAttr(0x0C);
  console::Write("\xfe Goodbye");
  console::WriteLine();
  console::Restore();
  bool mirroredAfter = console::Mirrored();

  unsetenv("VERIPORT_CONSOLE");
  close(slave);

  EXPECT_TRUE(active);
  EXPECT_TRUE(mirrored);
  EXPECT_FALSE(mirroredAfter);
  EXPECT_NE(during.find("xxxxxxxxxx"), std::string::npos) << "drawn once 50 ms had passed";
  EXPECT_EQ(soon.find('y'), std::string::npos) << "not again so soon";
  EXPECT_NE(bell.find('\a'), std::string::npos);
  EXPECT_NE(bell.find("yyyy"), std::string::npos);

  raw += Drain(master);
  close(master);

  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(raw.rfind("\x1b[0m\x1b[2J\x1b[H", 0), 0u) << "starts by clearing the screen";
  EXPECT_EQ(raw.find("\x1b[?1049"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(raw.find("\x1b[?47"), std::string::npos) << "no alternate screen";

  VTerm *vt = vterm_new(30, 100);
  vterm_set_utf8(vt, 1);
  VTermScreen *vts = vterm_obtain_screen(vt);
  vterm_screen_reset(vts, 1);
  vterm_input_write(vt, raw.data(), raw.size());
  VTermScreenCell cell;
  vterm_screen_get_cell(vts, VTermPos{0, 0}, &cell);
  EXPECT_EQ(cell.chars[0], 0x25A0u) << "the notice is still on the screen";
  EXPECT_EQ(cell.fg.indexed.idx, 9); // bright red
  vterm_screen_get_cell(vts, VTermPos{0, 2}, &cell);
  EXPECT_EQ(cell.chars[0], static_cast<std::uint32_t>('G'));
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  EXPECT_EQ(cursor.row, 1) << "the shell goes on in the empty row below the notice";
  EXPECT_EQ(cursor.col, 0);
  // The terminal's own colours are back for the shell.
  vterm_input_write(vt, "x", 1);
  // The x went to the cursor position checked just above, so its cell shows which colours Restore
  // left in force.
  vterm_screen_get_cell(vts, VTermPos{1, 0}, &cell);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  vterm_free(vt);
}

} // namespace

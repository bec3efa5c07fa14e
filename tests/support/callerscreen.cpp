/*
 * Plays a caller's terminal: Feed turns the CP437 bytes sent to the caller into UTF-8 for
 * libvterm, and the other methods read the resulting screen back as text or cells. Columns and
 * rows count from 1 here, while libvterm counts from 0. An unfinished clear sequence is kept in
 * Held between calls of Feed.
 */
#include "tests/support/callerscreen.h"

#include <algorithm>
#include <cstdint>

#include "platform/screen/cp437.h"

namespace vpt {

namespace {

// Three bytes at most, so it covers code points up to U+FFFF: U+2588 becomes E2 96 88.
void AppendUtf8(std::string &out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool GetCell(const CallerScreen &s, int col, int row, VTermScreenCell &cell) {
  return vterm_screen_get_cell(s.Screen, VTermPos{row - 1, col - 1}, &cell) != 0;
}

} // namespace

CallerScreen::CallerScreen(int columns, int rows) : Columns(columns), Rows(rows) {
  Term = vterm_new(rows, columns);
  vterm_set_utf8(Term, 1);
  // Answers the terminal would send back, such as cursor position reports, are dropped.
  vterm_output_set_callback(
      Term, [](const char *, size_t, void *) {}, nullptr);
  Screen = vterm_obtain_screen(Term);
  vterm_screen_reset(Screen, 1);
}

CallerScreen::~CallerScreen() {
  // The screen belongs to the terminal and is freed with it.
  vterm_free(Term);
}

void CallerScreen::SetRows(int rows) {
  Rows = rows;
  vterm_set_size(Term, rows, Columns);
}

void CallerScreen::Feed(const std::string &piece) {
  static const std::string Clear = "\x1b[2J";
  std::string bytes = Held + piece;
  Held.clear();
  // Holds back the longest tail that could begin a clear sequence. If a piece ends in ESC [ and
  // the next starts with 2J, the two are joined and recognised; held bytes do not reach the screen
  // until the next call.
  for (std::size_t k = Clear.size() - 1; k > 0; k--) {
    if (bytes.size() >= k && bytes.compare(bytes.size() - k, k, Clear, 0, k) == 0) {
      Held = bytes.substr(bytes.size() - k);
      bytes.resize(bytes.size() - k);
      break;
    }
  }
  std::string utf8;
  for (std::size_t i = 0; i < bytes.size(); i++) {
    if (bytes.compare(i, Clear.size(), Clear) == 0) {
      // libvterm leaves the cursor in place on a clear, so a home sequence is added, as ANSI.SYS
      // moves it to the top left.
      utf8 += "\x1b[2J\x1b[H";
      i += Clear.size() - 1;
      continue;
    }
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80)
      utf8 += static_cast<char>(b);
    else
      utf8 += vp::console::Glyph(b);
  }
  // libvterm's stack grows with the size of one write.
  for (std::size_t at = 0; at < utf8.size(); at += 4096)
    vterm_input_write(Term, utf8.data() + at, std::min<std::size_t>(4096, utf8.size() - at));
}

std::string CallerScreen::Row(int row) const {
  std::string out;
  for (int col = 1; col <= Columns; col++) {
    VTermScreenCell cell;
    if (!GetCell(*this, col, row, cell)) continue;
    // An erased cell holds 0 and reads as a space; -1 marks the second half of a wide character
    // and adds nothing.
    if (cell.chars[0] == 0)
      out += ' ';
    else if (cell.chars[0] != static_cast<std::uint32_t>(-1))
      AppendUtf8(out, cell.chars[0]);
  }
  return out;
}

std::string CallerScreen::Text() const {
  std::string out;
  for (int row = 1; row <= Rows; row++)
    out += Row(row) + "\n";
  return out;
}

CellInfo CallerScreen::Cell(int col, int row) const {
  // Returned unchanged, with an empty glyph and colours of -1, for a position off the screen.
  CellInfo info{"", -1, -1, false};
  VTermScreenCell cell;
  if (!GetCell(*this, col, row, cell)) return info;
  if (cell.chars[0] == 0)
    info.Glyph.assign(1, ' ');
  else
    AppendUtf8(info.Glyph, cell.chars[0]);
  info.Fg = PcColour(cell.fg, true, cell.attrs.bold);
  info.Bg = PcColour(cell.bg, false, false);
  info.Blink = cell.attrs.blink;
  return info;
}

std::string CallerScreen::BeforeCursor() const {
  VTermPos at{};
  vterm_state_get_cursorpos(vterm_obtain_state(Term), &at);
  std::string text;
  // The cursor's zero-based column equals the number of cells to its left: after "Enter code: " it
  // is 12, so columns 1 to 12 are read.
  for (int col = 1; col <= at.col; col++)
    text += Cell(col, at.row + 1).Glyph;
  return text;
}

} // namespace vpt

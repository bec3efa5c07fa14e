// The screen model and its terminal mirror.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mirror.h"
#include "platform/program.h"

namespace vp::console {

// Keeps a text screen in memory as cells of character and attribute and mirrors it to the
// terminal. Writes, scrolls and window calls change TheScreen alone; Flush then has mirror::Render
// build the bytes from C.Shadow and the screen, and Emit sends them. Init must run before anything
// can reach the terminal, and it registers Restore as the exit hook that hands the terminal back.
// Cursor and window edges are held as 1-based screen positions, while GotoXY, WhereX and WhereY
// count from the window's corner.
Screen TheScreen;

namespace {

// Shortest time between two draws made through FlushIfDue. WriteChar gets there only on each 64th
// write, so a short text can stay undrawn until someone calls Flush.
constexpr int DrawIntervalMs = 50;
// Writes between two looks at the clock.
constexpr int WritesPerClockCheck = 64;

struct ConsoleState {
  bool Active = false;
  bool Mirrored = false;
  bool Bell = false;
  int WritesSinceCheck = 0;
  std::int64_t LastDraw = 0;
  mirror::Shadow Shadow;
  std::string Out;
  // Held by ShowAtEnd until Restore prints it; a later line replaces an earlier one.
  std::string AtEnd;
  bool Restored = false;
};

ConsoleState C;

// Writes all of `bytes` to the terminal. A terminal that fails (hung up,
// closed) is given up; the model goes on without it.
void Emit(const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && C.Mirrored) {
    // A terminal may take only part of the bytes, so each turn goes on from `done`.
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) C.Mirrored = false;
    } else {
      C.Mirrored = false;
    }
  }
}

bool InWindowRow(int y) {
  return y >= TheScreen.Top && y <= TheScreen.Bottom;
}

// SetWindowRight allows a right edge one past the last column, where no cell exists. Loops over
// cells must use this clipped edge or they would run out of the row.
int WindowRightOnScreen() {
  return TheScreen.Right < Columns ? TheScreen.Right : Columns;
}

void BlankCells(int row, int fromCol, int toCol, std::uint8_t attr) {
  for (int col = fromCol; col <= toCol; ++col)
    TheScreen.Cells[row - 1][col - 1] = Cell{' ', attr};
}

void CopyRowPart(int toRow, int fromRow, int left, int right) {
  for (int col = left; col <= right; ++col)
    TheScreen.Cells[toRow - 1][col - 1] = TheScreen.Cells[fromRow - 1][col - 1];
}

// Moves the window's rows from..Bottom up by one; a blank row enters.
void ScrollWindowUpFrom(int from) {
  Screen &s = TheScreen;
  int right = WindowRightOnScreen();
  for (int row = from; row < s.Bottom; ++row)
    CopyRowPart(row, row + 1, s.Left, right);
  // With `from` equal to Bottom nothing is copied and only this blanking happens, which is how
  // DeleteLine clears the last row.
  BlankCells(s.Bottom, s.Left, right, s.Attr);
}

void LineFeed() {
  Screen &s = TheScreen;
  if (s.CursorY == s.Bottom)
    ScrollWindowUpFrom(s.Top);
  else if (s.CursorY < Rows)
    ++s.CursorY;
}

bool ValidRect(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= Columns && bottom <= Rows && left <= right &&
         top <= bottom;
}

} // namespace

void Init() {
  if (C.Active) return;
  TheScreen = Screen{};
  C.Active = true;
  keyboard::Init();
  program::AddExitHook(Restore);
  C.LastDraw = clock::Millis();
  // With output sent elsewhere than to a terminal, the model and the keyboard still work, but
  // nothing is drawn.
  if (!isatty(STDOUT_FILENO)) return;
  C.Mirrored = true;
  mirror::Forget(C.Shadow);
  // The normal screen, not the alternate one: the last notice must stay
  // readable after the program has ended.
  Emit("\x1b[0m\x1b[2J\x1b[H");
  // The bytes just sent left the terminal's cursor in the top left corner; the shadow has to agree
  // before the first Flush.
  C.Shadow.X = 1;
  C.Shadow.Y = 1;
  Flush();
}

bool Active() {
  return C.Active;
}
bool Mirrored() {
  return C.Mirrored;
}

void ShowAtEnd(std::string_view line) {
  if (!C.Restored) {
    C.AtEnd.assign(line);
    return;
  }
  // Too late for the screen: the terminal is the shell's again.
  std::string out(line);
  out += "\r\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

void Restore() {
  // The held line goes into the model first, so that the Flush below draws it with the rest.
  if (!C.AtEnd.empty()) {
    if (WhereX() != 1) WriteLine();
    WriteLine(C.AtEnd);
    C.AtEnd.clear();
  }
  C.Restored = true;
  if (C.Mirrored) {
    Flush();
    // The shell goes on below the last text, on a clean line.
    const Screen &s = TheScreen;
    // The row indexes Cells below, so it is forced into 1 to Rows.
    int row = s.CursorY < 1 ? 1 : (s.CursorY > Rows ? Rows : s.CursorY);
    bool rowEmpty = true;
    for (int col = 1; col <= Columns; ++col)
      if (s.Cells[row - 1][col - 1].Char != ' ' && s.Cells[row - 1][col - 1].Char != 0)
        rowEmpty = false;
    std::string out = "\x1b[0m";
    mirror::AppendCursorTo(out, 1, row);
    if (!rowEmpty) out += "\r\n";
    out += "\x1b[J\x1b[?25h";
    Emit(out);
    // Cleared only after the last Emit, which sends nothing once this is false. A second Restore
    // then leaves the terminal alone.
    C.Mirrored = false;
  }
  keyboard::Restore();
}

void Flush() {
  if (!C.Mirrored) return;
  C.Out.clear();
  // Several beeps since the last Flush sound as one bell, sent ahead of the drawing.
  if (C.Bell) C.Out += '\a';
  C.Bell = false;
  mirror::Render(C.Shadow, TheScreen, C.Out);
  if (!C.Out.empty()) Emit(C.Out);
  C.LastDraw = clock::Millis();
  C.WritesSinceCheck = 0;
}

void FlushIfDue() {
  if (!C.Mirrored) return;
  if (clock::Millis() - C.LastDraw >= DrawIntervalMs) Flush();
}

void WriteChar(std::uint8_t ch) {
  Screen &s = TheScreen;
  switch (ch) {
  case 7:
    Beep();
    break;
  case 8:
    // Moves without erasing, and stops at the window's left edge instead of going up a row.
    if (s.CursorX > s.Left) --s.CursorX;
    break;
  case 10:
    LineFeed();
    break;
  case 13:
    s.CursorX = s.Left;
    break;
  default:
    // A cursor left past the edge by the widening trick wraps first.
    if (s.CursorX > s.Right) {
      s.CursorX = s.Left;
      LineFeed();
    }
    // In a window widened by SetWindowRight the cursor can stand one past the last column; a
    // character written there is dropped, but the cursor still moves on and wraps.
    if (s.CursorX >= 1 && s.CursorX <= Columns && s.CursorY >= 1 && s.CursorY <= Rows)
      s.Cells[s.CursorY - 1][s.CursorX - 1] = Cell{ch, s.Attr};
    ++s.CursorX;
    if (s.CursorX > s.Right) {
      s.CursorX = s.Left;
      LineFeed();
    }
    break;
  }
  if (C.Mirrored && ++C.WritesSinceCheck >= WritesPerClockCheck) {
    C.WritesSinceCheck = 0;
    FlushIfDue();
  }
}

void Write(std::string_view text) {
  for (char ch : text)
    WriteChar(static_cast<std::uint8_t>(ch));
}

void WriteLine(std::string_view text) {
  Write(text);
  WriteChar(13);
  WriteChar(10);
}

void SetWindow(int left, int top, int right, int bottom) {
  // A bad rectangle leaves the old window in force.
  if (!ValidRect(left, top, right, bottom)) return;
  Screen &s = TheScreen;
  s.Left = left;
  s.Top = top;
  s.Right = right;
  s.Bottom = bottom;
  // A cursor that the new window still holds stays where it is, so text
  // goes on below what was written before.
  if (s.CursorX < left || s.CursorX > right || s.CursorY < top || s.CursorY > bottom) {
    s.CursorX = left;
    s.CursorY = top;
  }
}

// Changes the edge without moving the cursor. With Right at 81, a character put in column 80 of
// the bottom row moves the cursor to 81 and nothing scrolls; when Right is 80 again, the next
// character wraps first.
void SetWindowRight(int right) {
  if (right < TheScreen.Left || right > Columns + 1) return;
  TheScreen.Right = right;
}

void GotoXY(int x, int y) {
  Screen &s = TheScreen;
  if (x < 1 || y < 1) return;
  // With Left at 10, x = 5 gives screen column 14. A target outside the window is ignored, not
  // clipped.
  int col = s.Left + x - 1, row = s.Top + y - 1;
  if (col > s.Right || row > s.Bottom) return;
  s.CursorX = col;
  s.CursorY = row;
}

int WhereX() {
  return TheScreen.CursorX - TheScreen.Left + 1;
}
int WhereY() {
  return TheScreen.CursorY - TheScreen.Top + 1;
}

void ClearWindow() {
  Screen &s = TheScreen;
  for (int row = s.Top; row <= s.Bottom; ++row)
    BlankCells(row, s.Left, WindowRightOnScreen(), s.Attr);
  s.CursorX = s.Left;
  s.CursorY = s.Top;
}

void ClearToEol() {
  Screen &s = TheScreen;
  if (s.CursorY < 1 || s.CursorY > Rows || s.CursorX < 1) return;
  BlankCells(s.CursorY, s.CursorX, WindowRightOnScreen(), s.Attr);
}

void InsertLine() {
  Screen &s = TheScreen;
  if (!InWindowRow(s.CursorY)) return;
  int right = WindowRightOnScreen();
  // Runs from the bottom up so that each row is copied before it is overwritten; the window's last
  // row is lost.
  for (int row = s.Bottom; row > s.CursorY; --row)
    CopyRowPart(row, row - 1, s.Left, right);
  BlankCells(s.CursorY, s.Left, right, s.Attr);
}

void DeleteLine() {
  if (!InWindowRow(TheScreen.CursorY)) return;
  ScrollWindowUpFrom(TheScreen.CursorY);
}

void SetAttr(std::uint8_t attr) {
  TheScreen.Attr = attr;
}
std::uint8_t GetAttr() {
  return TheScreen.Attr;
}

// The 0x70 mask keeps only the background, so blink is cleared too: 0x9F with colour 2 becomes
// 0x12. Call BlinkOn after this, not before.
void TextColor(int fg) {
  TheScreen.Attr = static_cast<std::uint8_t>((TheScreen.Attr & 0x70) | (fg & 0x0F));
}

// Keeps blink and the foreground: 0x1F with background 4 becomes 0x4F.
void TextBackground(int bg) {
  TheScreen.Attr = static_cast<std::uint8_t>((TheScreen.Attr & 0x8F) | ((bg & 0x07) << 4));
}

void BrightOn() {
  TheScreen.Attr |= 0x08;
}
void BrightOff() {
  TheScreen.Attr &= static_cast<std::uint8_t>(~0x08);
}
void BlinkOn() {
  TheScreen.Attr |= 0x80;
}
void BlinkOff() {
  TheScreen.Attr &= static_cast<std::uint8_t>(~0x80);
}

// Ignores the window, leaves the cursor where it is, and stores control bytes as cells instead of
// acting on them. "AB" at column 80 of row 1 puts B in column 1 of row 2; text past the last cell
// is cut off.
void PutCells(int col, int row, std::uint8_t attr, std::string_view text) {
  if (col < 1 || row < 1) return;
  // Screen memory order: past column 80 the next row begins.
  long index = static_cast<long>(row - 1) * Columns + (col - 1);
  for (char ch : text) {
    if (index >= static_cast<long>(Rows) * Columns) break;
    TheScreen.Cells[index / Columns][index % Columns] = Cell{static_cast<std::uint8_t>(ch), attr};
    ++index;
  }
}

Cell CellAt(int col, int row) {
  if (col < 1 || col > Columns || row < 1 || row > Rows) return Cell{};
  return TheScreen.Cells[row - 1][col - 1];
}

// Cells go out row by row, and `cells` must have room for width times height: columns 10 to 19
// over 3 rows need 30. RestoreRect reads the same order, so it needs a rectangle of the same size.
void SaveRect(int left, int top, int right, int bottom, Cell *cells) {
  if (!ValidRect(left, top, right, bottom)) return;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col)
      *cells++ = TheScreen.Cells[row - 1][col - 1];
}

void RestoreRect(int left, int top, int right, int bottom, const Cell *cells) {
  if (!ValidRect(left, top, right, bottom)) return;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col)
      TheScreen.Cells[row - 1][col - 1] = *cells++;
}

void ScrollRectUp(int left, int top, int right, int bottom) {
  if (!ValidRect(left, top, right, bottom)) return;
  for (int row = top; row < bottom; ++row)
    CopyRowPart(row, row + 1, left, right);
  // Only the characters are blanked; the bottom row keeps its colours, unlike a window scroll,
  // which fills with the current attribute.
  for (int col = left; col <= right; ++col)
    TheScreen.Cells[bottom - 1][col - 1].Char = ' ';
}

// The terminal's bell stands in for the PC speaker.
void Beep() {
  if (C.Mirrored) C.Bell = true;
}

// Our beep is one bell character; nothing is left sounding.
void SpeakerOff() {}

} // namespace vp::console

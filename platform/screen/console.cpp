// The screen model and its terminal mirror.
#include "platform/screen/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "platform/os/wait.h"
#include "platform/screen/mirror.h"
#include "platform/screen/safeprint.h"
#include "platform/screen/terminal.h"

namespace vp::console {

Screen TheScreen;

namespace {

// Writes (a character, or a row's part) between two looks at the clock.
constexpr int WritesPerClockCheck = 64;
// A terminal that is not ours to get SIGWINCH from is asked its size this often.
constexpr int SizePollMs = 1000;
// At the end a stuck terminal gets this long to take the last bytes.
constexpr int LastBytesMs = 300;

struct ConsoleState {
  bool Active = false;
  bool Mirrored = false;
  bool Bell = false;
  int WritesSinceCheck = 0;
  std::int64_t LastDraw = 0;
  mirror::Shadow Shadow;
  // Bytes of the last drawing the terminal has not taken yet: sent before
  // anything new, so no sequence is ever cut by another.
  std::string Out;
  std::size_t Sent = 0;
  std::int64_t RetryAt = 0;
  int TermColumns = Columns, TermRows = Rows;
  std::int64_t SizeReadAt = 0;
  bool AskedToResize = false;
  bool WasSmall = false;
  int SmallColumns = 0, SmallRows = 0;
  std::string AtEnd;
  bool Restored = false;
};

ConsoleState TheConsole;

bool Held() {
  return TheConsole.Sent < TheConsole.Out.size();
}

// Sends what the terminal takes of the drawing; the rest waits for the
// next Flush. A terminal that fails (hung up, closed) is given up; the
// model goes on without it.
void Send() {
  while (Held()) {
    long n = terminal::WriteSome(TheConsole.Out.data() + TheConsole.Sent,
                                 TheConsole.Out.size() - TheConsole.Sent);
    if (n < 0) {
      TheConsole.Mirrored = false;
      break;
    }
    if (n == 0) {
      TheConsole.RetryAt = clock::Millis() + DrawIntervalMs;
      return;
    }
    TheConsole.Sent += static_cast<std::size_t>(n);
  }
  TheConsole.Out.clear();
  TheConsole.Sent = 0;
}

bool Smaller(int columns, int rows) {
  return columns < Columns || rows < Rows;
}

// The first time the terminal is too small it is asked to grow (xterm and
// its kind do); one that stays small is reported at the end.
void ReadSize() {
  int columns = Columns, rows = Rows;
  if (!terminal::Size(columns, rows)) columns = Columns, rows = Rows;
  TheConsole.TermColumns = columns;
  TheConsole.TermRows = rows;
  TheConsole.SizeReadAt = clock::Millis();
  if (!Smaller(columns, rows)) return;
  if (!TheConsole.AskedToResize) {
    TheConsole.AskedToResize = true;
    TheConsole.Out += "\x1b[8;25;80t";
    return;
  }
  TheConsole.WasSmall = true;
  TheConsole.SmallColumns = columns;
  TheConsole.SmallRows = rows;
}

mirror::View CurrentView() {
  // The end's notice stands at the top: the last view must not drop it.
  return mirror::MakeView(TheConsole.TermColumns, TheConsole.TermRows, TheScreen.CursorY,
                          TheConsole.Restored);
}

// Everything again, on a cleared terminal.
void Redraw() {
  mirror::Forget(TheConsole.Shadow);
  TheConsole.Out += "\x1b[0m\x1b[2J";
}

// The terminal as the shell wants it: colours, cursor shown, on a fresh
// line below the last text shown (a TTY session's end leaves its screen).
void AppendGiveBack() {
  mirror::View view = CurrentView();
  int lastRow = 0;
  for (int row = view.Rows; row >= 1 && lastRow == 0; --row) {
    const Cell *cells = TheScreen.Cells[view.ModelRow[row - 1] - 1];
    for (int col = 1; col <= view.Columns; ++col)
      if (cells[col - 1].Char != ' ' && cells[col - 1].Char != 0) lastRow = row;
  }
  // At the end on a terminal too small for the screen, the end's text is
  // the last kept: the rest of a TTY screen below would push it away.
  int endRow = TheScreen.CursorX == 1 ? TheScreen.CursorY - 1 : TheScreen.CursorY;
  if (TheConsole.Restored && Smaller(TheConsole.TermColumns, TheConsole.TermRows) && endRow >= 1)
    lastRow = mirror::TerminalRow(view, endRow);
  TheConsole.Out += "\x1b[0m";
  mirror::AppendCursorTo(TheConsole.Out, 1, lastRow ? lastRow : 1);
  if (lastRow) TheConsole.Out += "\r\n";
  TheConsole.Out += "\x1b[J\x1b[?25h";
}

// Sends what is held, waiting for the terminal at most `ms`.
void SendWithin(int ms) {
  std::int64_t until = clock::Millis() + ms;
  for (;;) {
    Send();
    if (!Held() || !TheConsole.Mirrored) return;
    std::int64_t left = until - clock::Millis();
    if (left <= 0) return;
    pollfd p = {terminal::Fd(), POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// Stops, continues and resizes, acted on in the program's own time.
void FollowTerminal() {
  if (int signo = terminal::TakeStop()) {
    SendWithin(LastBytesMs);
    AppendGiveBack();
    SendWithin(LastBytesMs);
    TheConsole.Out.clear();
    TheConsole.Sent = 0;
    terminal::StopNow(signo);
    terminal::TakeContinued();
    ReadSize();
    Redraw();
    return;
  }
  if (terminal::TakeContinued()) {
    terminal::RawOn();
    ReadSize();
    Redraw();
  }
  bool resized = terminal::TakeResized();
  if (!resized && !terminal::SignalsResize() &&
      clock::Millis() - TheConsole.SizeReadAt >= SizePollMs) {
    int columns = TheConsole.TermColumns, rows = TheConsole.TermRows;
    ReadSize();
    resized = columns != TheConsole.TermColumns || rows != TheConsole.TermRows;
  } else if (resized) {
    ReadSize();
  }
  if (resized) Redraw();
}

void Draw() {
  if (TheConsole.Bell) TheConsole.Out += '\a';
  TheConsole.Bell = false;
  mirror::Render(TheConsole.Shadow, TheScreen, CurrentView(), TheConsole.Out);
  Send();
  TheConsole.LastDraw = clock::Millis();
  TheConsole.WritesSinceCheck = 0;
}

bool InWindowRow(int y) {
  return y >= TheScreen.Top && y <= TheScreen.Bottom;
}

int WindowRightOnScreen() {
  return TheScreen.Right < Columns ? TheScreen.Right : Columns;
}

void BlankCells(int row, int fromCol, int toCol, std::uint8_t attr) {
  for (int col = fromCol; col <= toCol; ++col)
    TheScreen.Cells[row - 1][col - 1] = Cell{' ', attr};
}

void CopyRowPart(int toRow, int fromRow, int left, int right) {
  if (right < left) return;
  std::memcpy(&TheScreen.Cells[toRow - 1][left - 1], &TheScreen.Cells[fromRow - 1][left - 1],
              static_cast<std::size_t>(right - left + 1) * sizeof(Cell));
}

// Moves rows from+1..to up by one, columns left..right.
void MoveRowsUp(int from, int to, int left, int right) {
  if (to <= from) return;
  if (left == 1 && right == Columns) {
    // Whole rows lie end to end: one move.
    std::memmove(&TheScreen.Cells[from - 1][0], &TheScreen.Cells[from][0],
                 static_cast<std::size_t>(to - from) * sizeof TheScreen.Cells[0]);
    return;
  }
  for (int row = from; row < to; ++row)
    CopyRowPart(row, row + 1, left, right);
}

// Moves the window's rows from..Bottom up by one; a blank row enters.
void ScrollWindowUpFrom(int from) {
  Screen &s = TheScreen;
  int right = WindowRightOnScreen();
  MoveRowsUp(from, s.Bottom, s.Left, right);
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

void NeverStdout() {
  terminal::NeverStdout();
}

void Init() {
  if (TheConsole.Active) return;
  TheScreen = Screen{};
  TheConsole.Active = true;
  terminal::Open();
  program::AddExitHook(Restore);
  TheConsole.LastDraw = clock::Millis();
  if (!terminal::Present()) return;
  TheConsole.Mirrored = true;
  mirror::Forget(TheConsole.Shadow);
  // The normal screen, not the alternate one: the last notice must stay
  // readable after the program has ended.
  TheConsole.Out = "\x1b[0m\x1b[2J\x1b[H";
  TheConsole.Shadow.X = 1;
  TheConsole.Shadow.Y = 1;
  ReadSize();
  Draw();
}

bool Active() {
  return TheConsole.Active;
}
bool Mirrored() {
  return TheConsole.Mirrored;
}

void ShowAtEnd(std::string_view line) {
  // Once the terminal is the shell's again, the line still reaches someone.
  if (TheConsole.Restored)
    safeprint::ErrorLine(line);
  else
    TheConsole.AtEnd.assign(line);
}

void NoticeWithoutTerminal(std::string_view text) {
  if (TheConsole.Mirrored) return;
  std::string line = "\xFE ";
  line += text;
  safeprint::ErrorLine(line);
}

void Restore() {
  if (!TheConsole.AtEnd.empty()) {
    if (WhereX() != 1) WriteLine();
    WriteLine(TheConsole.AtEnd);
    // Without a terminal, after the end's notice, as the screen has it.
    if (!TheConsole.Mirrored) safeprint::ErrorLine(TheConsole.AtEnd);
    TheConsole.AtEnd.clear();
  }
  TheConsole.Restored = true;
  if (TheConsole.Mirrored) {
    FollowTerminal();
    ReadSize(); // still too small at the end?
    SendWithin(LastBytesMs);
    if (TheConsole.Mirrored && !Held()) Draw();
    AppendGiveBack();
    SendWithin(LastBytesMs);
    TheConsole.Mirrored = false;
  }
  terminal::Close();
  if (TheConsole.WasSmall) {
    std::string line = "Veriport: the terminal was smaller than 80 x 25 (" +
                       std::to_string(TheConsole.SmallColumns) + " x " +
                       std::to_string(TheConsole.SmallRows) +
                       "); the local screen did not fit in it.";
    safeprint::ErrorLine(line);
    TheConsole.WasSmall = false;
  }
}

void Flush() {
  if (!TheConsole.Mirrored) return;
  FollowTerminal();
  if (Held()) {
    if (clock::Millis() < TheConsole.RetryAt) return;
    Send();
    if (Held()) return;
  }
  if (TheConsole.Mirrored) Draw();
}

void FlushIfDue() {
  if (!TheConsole.Mirrored) return;
  if (clock::Millis() - TheConsole.LastDraw >= DrawIntervalMs) Flush();
}

std::int64_t FlushDueAt() {
  if (!TheConsole.Mirrored || !Held()) return -1;
  return TheConsole.RetryAt;
}

namespace {

// A wait for a key draws at once; one in the middle of output that goes
// on only at the drawing pace.
bool DrawBeforeWait(void *, const wait::Request &r) {
  if (r.What == wait::Kind::Output)
    FlushIfDue();
  else
    Flush();
  return false;
}

// A wait for the line that began after the last drawing ends when the next
// one is due, so that what was drawn before the line filled up shows.
std::int64_t DrawingDue(void *, const wait::Request &r) {
  std::int64_t due = FlushDueAt();
  if (due >= 0 || !TheConsole.Mirrored || r.What != wait::Kind::Output || r.Since < 0 ||
      TheConsole.LastDraw >= r.Since)
    return due;
  return TheConsole.LastDraw + DrawIntervalMs;
}

[[maybe_unused]] const int Source =
    wait::Add({wait::Role::Other, nullptr, nullptr, DrawBeforeWait, DrawingDue});

} // namespace

void WriteChar(std::uint8_t ch) {
  Screen &s = TheScreen;
  switch (ch) {
  case 7:
    Beep();
    break;
  case 8:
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
    if (s.CursorX >= 1 && s.CursorX <= Columns && s.CursorY >= 1 && s.CursorY <= Rows)
      s.Cells[s.CursorY - 1][s.CursorX - 1] = Cell{ch, s.Attr};
    ++s.CursorX;
    if (s.CursorX > s.Right) {
      s.CursorX = s.Left;
      LineFeed();
    }
    break;
  }
  if (TheConsole.Mirrored && ++TheConsole.WritesSinceCheck >= WritesPerClockCheck) {
    TheConsole.WritesSinceCheck = 0;
    FlushIfDue();
  }
}

void WriteRun(const std::uint8_t *bytes, std::size_t n) {
  Screen &s = TheScreen;
  while (n > 0) {
    if (s.CursorX > s.Right) {
      s.CursorX = s.Left;
      LineFeed();
    }
    std::size_t room = static_cast<std::size_t>(s.Right - s.CursorX + 1);
    std::size_t take = n < room ? n : room;
    // Only the part of the row that lies on the screen holds cells.
    int first = s.CursorX, last = s.CursorX + static_cast<int>(take) - 1;
    int from = first < 1 ? 1 : first, to = last < Columns ? last : Columns;
    if (s.CursorY >= 1 && s.CursorY <= Rows && from <= to) {
      // One plain loop the compiler can widen.
      Cell *cell = &s.Cells[s.CursorY - 1][from - 1];
      const std::uint8_t *src = bytes + (from - first);
      std::uint8_t attr = s.Attr;
      for (int i = 0, count = to - from + 1; i < count; ++i)
        cell[i] = Cell{src[i], attr};
    }
    bytes += take;
    n -= take;
    s.CursorX += static_cast<int>(take);
    if (s.CursorX > s.Right) {
      s.CursorX = s.Left;
      LineFeed();
    }
    if (TheConsole.Mirrored && ++TheConsole.WritesSinceCheck >= WritesPerClockCheck) {
      TheConsole.WritesSinceCheck = 0;
      FlushIfDue();
    }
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
  if (!ValidRect(left, top, right, bottom)) return;
  Screen &s = TheScreen;
  s.Left = left;
  s.Top = top;
  s.Right = right;
  s.Bottom = bottom;
  // As on the PC console: a new window starts at its top left.
  s.CursorX = left;
  s.CursorY = top;
}

void SetWindowRight(int right) {
  if (right < TheScreen.Left || right > Columns + 1) return;
  TheScreen.Right = right;
}

void GotoXY(int x, int y) {
  Screen &s = TheScreen;
  if (x < 1 || y < 1) return;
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

void TextColor(int fg) {
  TheScreen.Attr = static_cast<std::uint8_t>((TheScreen.Attr & 0x70) | (fg & 0x0F));
}

void TextBackground(int bg) {
  TheScreen.Attr = static_cast<std::uint8_t>((TheScreen.Attr & 0x8F) | ((bg & 0x07) << 4));
}

void BrightOn() {
  TheScreen.Attr |= 0x08;
}
void BrightOff() {
  TheScreen.Attr &= static_cast<std::uint8_t>(~0x08);
}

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
  MoveRowsUp(top, bottom, left, right);
  for (int col = left; col <= right; ++col)
    TheScreen.Cells[bottom - 1][col - 1].Char = ' ';
}

// The terminal's bell stands in for the PC speaker.
void Beep() {
  if (TheConsole.Mirrored) TheConsole.Bell = true;
}

// Our beep is one bell character; nothing is left sounding.
void SpeakerOff() {}

} // namespace vp::console

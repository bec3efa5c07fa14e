#include "platform/console.h"
#include "runtime/display.h"

namespace vp {

FileRenderState FileRender;

namespace {

constexpr int LastColumn = 80;
constexpr int LastRow = 25;
// PC colour numbers of the ANSI colours 0-7.
constexpr std::uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The n-th ';'-separated number of the parameter text; absent or empty is 0.
int Param(unsigned n) {
  std::string_view p = FileRender.Params.View();
  unsigned field = 0;
  int value = 0;
  for (char c : p) {
    if (c == ';') {
      if (field == n) return value;
      ++field;
      value = 0;
    } else if (field == n && value < 10000) {
      value = value * 10 + (c - '0'); // only digits and ';' are collected
    }
  }
  return field == n ? value : 0;
}

unsigned ParamCount() {
  unsigned n = 1;
  for (char c : FileRender.Params.View())
    if (c == ';') ++n;
  return n;
}

int AtLeastOne(int n) {
  return n == 0 ? 1 : n;
}

void SetColours() {
  std::uint8_t attr = console::GetAttr();
  unsigned count = ParamCount(); // an empty text is one empty field: 0
  for (unsigned i = 0; i < count; ++i) {
    int n = Param(i);
    if (n == 0) {
      attr = 7;
    } else if (n == 1) {
      attr |= 0x08;
    } else if (n == 5) {
      attr |= 0x80;
    } else if (n == 7) {
      std::uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
      attr = static_cast<std::uint8_t>((attr & 0x80) | (fg << 4) | bg);
    } else if (n >= 30 && n <= 37) {
      attr = static_cast<std::uint8_t>((attr & 0x78) | AnsiToPc[n - 30]);
    } else if (n >= 40 && n <= 47) {
      attr = static_cast<std::uint8_t>((attr & 0x8F) | (AnsiToPc[n - 40] << 4));
    }
  }
  console::SetAttr(attr);
}

void RunCommand(char final) {
  int x = console::WhereX(), y = console::WhereY();
  switch (final) {
  case 'H':
  case 'f': {
    int row = AtLeastOne(Param(0)), col = AtLeastOne(Param(1));
    console::GotoXY(col > LastColumn ? LastColumn : col, row > LastRow ? LastRow : row);
    break;
  }
  case 'A': {
    int row = y - AtLeastOne(Param(0));
    console::GotoXY(x, row < 1 ? 1 : row);
    break;
  }
  case 'B': {
    int row = y + AtLeastOne(Param(0));
    console::GotoXY(x, row > LastRow ? LastRow : row);
    break;
  }
  case 'C': {
    int col = x + AtLeastOne(Param(0));
    console::GotoXY(col > LastColumn ? LastColumn : col, y);
    break;
  }
  case 'D': {
    int col = x - AtLeastOne(Param(0));
    console::GotoXY(col < 1 ? 1 : col, y);
    break;
  }
  case 'J':
    console::ClearWindow();
    break;
  case 'K':
    console::ClearToEol();
    break;
  case 'm':
    SetColours();
    break;
  case 's':
    FileRender.SavedX = static_cast<std::uint8_t>(x);
    FileRender.SavedY = static_cast<std::uint8_t>(y);
    break;
  case 'u':
    if (FileRender.SavedX > 0 && FileRender.SavedY > 0)
      console::GotoXY(FileRender.SavedX, FileRender.SavedY);
    break;
  default:
    break;
  }
}

void WriteShown(std::uint8_t ch) {
  const console::Screen &s = console::TheScreen;
  if (s.CursorX == LastColumn && s.CursorY == LastRow) {
    // The screen's last cell: one column of slack so the write cannot scroll.
    console::SetWindowRight(LastColumn + 1);
    console::WriteChar(ch);
    console::SetWindowRight(LastColumn);
  } else {
    console::WriteChar(ch);
  }
}

// Bytes that the interpreter or the console give a meaning of their own:
// ESC, tab, form feed, BEL, BS, LF and CR.
constexpr bool IsText(std::uint8_t b) {
  return !(b == 27 || b == 9 || b == 12 || b == 7 || b == 8 || b == 10 || b == 13);
}

struct TextTable {
  bool Text[256];
  constexpr TextTable() : Text() {
    for (int b = 0; b < 256; ++b)
      Text[b] = IsText(static_cast<std::uint8_t>(b));
  }
};
constexpr TextTable TextBytes;

// The length of the run of text bytes at the front.
std::size_t TextRun(const std::uint8_t *bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n && TextBytes.Text[bytes[i]])
    ++i;
  return i;
}

// A run of text bytes in normal mode, a row at a time; the screen's last
// cell and a cursor past the edge go through WriteShown.
void WriteShownRun(const std::uint8_t *bytes, std::size_t n) {
  const console::Screen &s = console::TheScreen;
  while (n > 0) {
    if (s.CursorX > s.Right || (s.CursorY == LastRow && s.CursorX >= LastColumn)) {
      WriteShown(*bytes++);
      --n;
      continue;
    }
    std::size_t take = static_cast<std::size_t>(s.Right - s.CursorX + 1);
    if (s.CursorY == LastRow && take > static_cast<std::size_t>(LastColumn - s.CursorX))
      take = static_cast<std::size_t>(LastColumn - s.CursorX);
    if (take > n) take = n;
    console::WriteRun(bytes, take);
    bytes += take;
    n -= take;
  }
}

} // namespace

void RenderFileBlock(const std::uint8_t *bytes, std::size_t n) {
  while (n > 0) {
    std::size_t run = FileRender.Mode == FileRenderState::Normal ? TextRun(bytes, n) : 0;
    if (run > 0) {
      WriteShownRun(bytes, run);
      bytes += run;
      n -= run;
    } else {
      RenderFileChar(*bytes++);
      --n;
    }
  }
}

void RenderFileChar(std::uint8_t ch) {
  FileRenderState &st = FileRender;
  switch (st.Mode) {
  case FileRenderState::Normal:
    if (ch == 27) {
      st.Mode = FileRenderState::AfterEsc;
    } else if (ch == 9) {
      int c = console::WhereX();
      console::GotoXY(c - c % 8 + 8, console::WhereY());
    } else if (ch == 12) {
      console::ClearWindow();
    } else {
      WriteShown(ch);
    }
    break;
  case FileRenderState::AfterEsc:
    if (ch == '[') {
      st.Mode = FileRenderState::InSequence;
      st.Params.Clear();
    } else {
      st.Mode = FileRenderState::Normal;
    }
    break;
  case FileRenderState::InSequence:
    if ((ch >= '0' && ch <= '9') || ch == ';') {
      st.Params.Append(static_cast<char>(ch));
    } else {
      bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
      if (letter) RunCommand(static_cast<char>(ch));
      st.Mode = FileRenderState::Normal;
      st.Params.Clear();
    }
    break;
  }
}

} // namespace vp

#include <bit>
#include <cstring>

#include "base/decimal.h"
#include "platform/console.h"
#include "runtime/display.h"

namespace vp {

FileRenderState FileRender;

namespace {

constexpr int LastColumn = 80;
constexpr int LastRow = 25;

// The ';'-separated numbers of a parameter text, read once; an absent or
// empty field is 0.
struct Numbers {
  int Value[256]; // 255 characters hold at most 256 fields
  unsigned Count = 1;
  int operator[](unsigned i) const { return i < Count ? Value[i] : 0; }
};

Numbers ReadNumbers(std::string_view text) {
  Numbers n;
  n.Value[0] = 0;
  int *v = &n.Value[0];
  for (char c : text) {
    if (c == ';') {
      v = &n.Value[n.Count++];
      *v = 0;
    } else {
      AddDigit(*v, c, 10000); // only digits and ';' are collected
    }
  }
  return n;
}

int AtLeastOne(int n) {
  return n == 0 ? 1 : n;
}

void SetColours(const Numbers &params) {
  std::uint8_t attr = console::GetAttr();
  // An empty text is one empty field: 0.
  for (unsigned i = 0; i < params.Count; ++i) {
    int n = params.Value[i];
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
      attr = static_cast<std::uint8_t>((attr & 0x78) | console::PcColour(n - 30));
    } else if (n >= 40 && n <= 47) {
      attr = static_cast<std::uint8_t>((attr & 0x8F) | (console::PcColour(n - 40) << 4));
    }
  }
  console::SetAttr(attr);
}

void RunCommand(char final, const Numbers &params) {
  const console::Screen &s = console::TheScreen;
  int x = s.CursorX - s.Left + 1, y = s.CursorY - s.Top + 1;
  switch (final) {
  case 'H':
  case 'f': {
    int row = AtLeastOne(params[0]), col = AtLeastOne(params[1]);
    console::GotoXY(col > LastColumn ? LastColumn : col, row > LastRow ? LastRow : row);
    break;
  }
  case 'A': {
    int row = y - AtLeastOne(params[0]);
    console::GotoXY(x, row < 1 ? 1 : row);
    break;
  }
  case 'B': {
    int row = y + AtLeastOne(params[0]);
    console::GotoXY(x, row > LastRow ? LastRow : row);
    break;
  }
  case 'C': {
    int col = x + AtLeastOne(params[0]);
    console::GotoXY(col > LastColumn ? LastColumn : col, y);
    break;
  }
  case 'D': {
    int col = x - AtLeastOne(params[0]);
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
    SetColours(params);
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

// The length of the run of text bytes at the front. Every byte with a
// meaning of its own is below 32, so the bytes are looked at eight at a
// time for the first one below 32.
std::size_t TextRun(const std::uint8_t *bytes, std::size_t n) {
  constexpr std::uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  std::size_t i = 0;
  while (std::endian::native == std::endian::little && i + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    // The lowest bit set marks the first byte below 32 (little-endian).
    std::uint64_t low = (x - Ones * 32) & ~x & Highs;
    if (low == 0) {
      i += 8;
      continue;
    }
    std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(low) >> 3);
    if (!TextBytes.Text[bytes[at]]) return at;
    i = at + 1;
  }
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

// An escape at the front whose whole sequence lies in the block, carried
// out at once as RenderFileChar would byte by byte: the bytes it took, or 0
// when it runs on past the block.
std::size_t WholeSequence(const std::uint8_t *bytes, std::size_t n) {
  if (n < 2) return 0;
  if (bytes[1] != '[') return 2; // the ESC and the byte after it are dropped
  // The numbers are read as the parameters are passed over.
  Numbers params;
  params.Value[0] = 0;
  int *v = &params.Value[0];
  std::size_t end = 2;
  for (; end < n; ++end) {
    std::uint8_t b = bytes[end];
    if (IsDigit(b)) {
      AddDigit(*v, b, 10000);
    } else if (b == ';' && params.Count < 256) {
      v = &params.Value[params.Count++];
      *v = 0;
    } else if (b != ';') {
      break;
    }
  }
  if (end == n) return 0;
  std::uint8_t final = bytes[end];
  if ((final >= 'A' && final <= 'Z') || (final >= 'a' && final <= 'z')) {
    std::size_t length = end - 2;
    // Past its length the interpreter's parameter text keeps nothing.
    if (length > FileRender.Params.Capacity)
      params = ReadNumbers(
          std::string_view(reinterpret_cast<const char *>(bytes + 2), FileRender.Params.Capacity));
    RunCommand(static_cast<char>(final), params);
  }
  return end + 1;
}

} // namespace

void RenderFileBlock(const std::uint8_t *bytes, std::size_t n) {
  while (n > 0) {
    std::size_t taken = 0;
    if (FileRender.Mode == FileRenderState::Normal) {
      taken = TextRun(bytes, n);
      if (taken > 0)
        WriteShownRun(bytes, taken);
      else if (bytes[0] == 27)
        taken = WholeSequence(bytes, n);
    }
    if (taken == 0) {
      RenderFileChar(bytes[0]);
      taken = 1;
    }
    bytes += taken;
    n -= taken;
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
      if (letter) RunCommand(static_cast<char>(ch), ReadNumbers(st.Params.View()));
      st.Mode = FileRenderState::Normal;
      st.Params.Clear();
    }
    break;
  }
}

} // namespace vp

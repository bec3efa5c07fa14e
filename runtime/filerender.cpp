#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/check.h"
#include "base/decimal.h"
#include "platform/screen/console.h"
#include "runtime/display.h"

namespace vp {

FileRenderState FileRender;

namespace {

constexpr int LastColumn = 80;
constexpr int LastRow = 25;

// The ';'-separated numbers of a parameter text (at most 255 characters),
// read once; an absent or empty field is 0. The one reader of parameters,
// for a sequence read byte by byte and one found whole in a block alike.
struct Numbers {
  int Value[256]; // 255 characters hold at most 256 fields
  unsigned Count = 1;
  int operator[](unsigned i) const { return i < Count ? Value[i] : 0; }
};

Numbers ReadNumbers(std::string_view text) {
  VP_CHECK(text.size() <= 255);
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

// What each SGR number does to a PC attribute: the bits kept and the bits
// set, so a list of numbers costs no branch per number. 7 (reverse) swaps
// the colours and is done apart; numbers past the table do nothing.
struct SgrStep {
  std::uint8_t Keep, Set;
};
constexpr int SgrSteps = 64;
struct SgrTable {
  SgrStep Step[SgrSteps];
  constexpr SgrTable() : Step() {
    for (SgrStep &step : Step)
      step = {0xFF, 0};
    Step[0] = {0, 7};
    Step[1] = {0xFF, 0x08};
    Step[5] = {0xFF, 0x80};
    for (int c = 0; c < 8; ++c) {
      Step[30 + c] = {0x78, console::PcColour(c)};
      Step[40 + c] = {0x8F, static_cast<std::uint8_t>(console::PcColour(c) << 4)};
    }
  }
};
constexpr SgrTable Sgr;

// One SGR number onto a PC attribute.
std::uint8_t SgrStepOf(std::uint8_t attr, int n) {
  if (n == 7) {
    std::uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    return static_cast<std::uint8_t>((attr & 0x80) | (fg << 4) | bg);
  }
  const SgrStep &step = Sgr.Step[n < SgrSteps ? n : SgrSteps - 1];
  return static_cast<std::uint8_t>((attr & step.Keep) | step.Set);
}

std::uint8_t ApplySgr(std::uint8_t attr, const int *values, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    attr = SgrStepOf(attr, values[i]);
  return attr;
}

void SetColours(const Numbers &params) {
  // An empty text is one empty field: 0.
  console::SetAttr(ApplySgr(console::GetAttr(), params.Value, params.Count));
}

// Where a cursor command takes a cursor now at window position (x, y),
// given its first two numbers: false for the finals that move nothing. The
// target may lie outside the window; GotoXY then leaves the cursor.
// Inlined: in the quick loop the cursor stays in registers.
[[gnu::always_inline]] inline bool CursorTarget(char final, int first, int second, int x, int y,
                                                int &col, int &row) {
  int n = AtLeastOne(first);
  col = x, row = y;
  switch (final) {
  case 'H':
  case 'f':
    row = n > LastRow ? LastRow : n;
    col = AtLeastOne(second) > LastColumn ? LastColumn : AtLeastOne(second);
    return true;
  case 'A':
    row = y - n < 1 ? 1 : y - n;
    return true;
  case 'B':
    row = y + n > LastRow ? LastRow : y + n;
    return true;
  case 'C':
    col = x + n > LastColumn ? LastColumn : x + n;
    return true;
  case 'D':
    col = x - n < 1 ? 1 : x - n;
    return true;
  case 'u':
    if (FileRender.SavedX == 0 || FileRender.SavedY == 0) return false;
    col = FileRender.SavedX, row = FileRender.SavedY;
    return true;
  default:
    return false;
  }
}

void RunCommand(char final, const Numbers &params) {
  const console::Screen &s = console::TheScreen;
  int x = s.CursorX - s.Left + 1, y = s.CursorY - s.Top + 1, col, row;
  if (CursorTarget(final, params[0], params[1], x, y, col, row)) {
    console::GotoXY(col, row);
  } else if (final == 'J') {
    console::ClearWindow();
  } else if (final == 'K') {
    console::ClearToEol();
  } else if (final == 'm') {
    SetColours(params);
  } else if (final == 's') {
    FileRender.SavedX = static_cast<std::uint8_t>(x);
    FileRender.SavedY = static_cast<std::uint8_t>(y);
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

bool IsLetter(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool IsParameter(std::uint8_t b) {
  return IsDigit(b) || b == ';';
}

// Past its length the parameter text keeps nothing, read byte by byte or
// found whole in a block.
std::string_view ParameterText(const std::uint8_t *bytes, std::size_t n) {
  return {reinterpret_cast<const char *>(bytes),
          n < FileRender.Params.Capacity ? n : FileRender.Params.Capacity};
}

// A sequence's last byte: a letter is a command, anything else ends it
// unread.
void EndSequence(std::uint8_t final, std::string_view params) {
  if (IsLetter(final)) RunCommand(static_cast<char>(final), ReadNumbers(params));
}

#if defined(__SSE2__) && !defined(VERIPORT_PLAIN_RENDER)
// The common items of a display file at speed: text in the cursor's row
// (wrapping at the window's edge), CR, LF, and whole sequences of up to
// fifteen parameter bytes, carried out as the interpreter would; a window
// of whole rows scrolls here, any other in the console. Everything else (the
// screen's last cell, a tab or other control, a long or cut sequence, a
// block's last bytes) is left to the interpreter; this stops there and
// returns where it stopped. Cursor and colour live in registers meanwhile.

// Bytes below 32, one bit each.
unsigned Controls(__m128i v) {
  const __m128i below = _mm_set1_epi8(31);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, below), below)));
}

// Digits and ';', one bit each.
unsigned ParameterBytes(__m128i v) {
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  __m128i semicolon = _mm_cmpeq_epi8(v, _mm_set1_epi8(';'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, semicolon)));
}

// Lanes [from, from + count) of `bytes` into the sixteen cells at `cells`
// in `attr`; the other cells keep what they hold.
void BlendCells(console::Cell *cells, __m128i bytes, std::uint8_t attr, int from, int count) {
  const __m128i lanesLow = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i lanesHigh = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
  __m128i a = _mm_set1_epi8(static_cast<char>(attr));
  __m128i first = _mm_set1_epi16(static_cast<short>(from));
  __m128i end = _mm_set1_epi16(static_cast<short>(from + count));
  auto inRun = [&](__m128i lanes) {
    return _mm_andnot_si128(_mm_cmpgt_epi16(first, lanes), _mm_cmpgt_epi16(end, lanes));
  };
  __m128i takeLow = inRun(lanesLow), takeHigh = inRun(lanesHigh);
  auto *at = reinterpret_cast<__m128i *>(cells);
  __m128i oldLow = _mm_loadu_si128(at), oldHigh = _mm_loadu_si128(at + 1);
  _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(takeLow, _mm_unpacklo_epi8(bytes, a)),
                                    _mm_andnot_si128(takeLow, oldLow)));
  _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(takeHigh, _mm_unpackhi_epi8(bytes, a)),
                                        _mm_andnot_si128(takeHigh, oldHigh)));
}

// ';' bytes, one bit each.
unsigned Semicolons(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))));
}

// The value of the `n` digits at `text`, as ReadNumbers reads a field: one
// or two digits without a loop, longer ones digit by digit.
[[gnu::always_inline]] inline int FieldValue(const std::uint8_t *text, unsigned n) {
  if (n > 2) [[unlikely]] {
    int v = 0;
    for (unsigned i = 0; i < n; ++i)
      AddDigit(v, text[i], 10000);
    return v;
  }
  int d0 = text[0] - '0', d1 = text[1] - '0';
  int v = n >= 1 ? d0 : 0;
  return n == 2 ? v * 10 + d1 : v;
}

// The colours after an SGR parameter text of `n` bytes whose ';' are the
// bits of `semicolons`.
std::uint8_t SgrOfFields(std::uint8_t attr, const std::uint8_t *text, unsigned n,
                         unsigned semicolons) {
  for (unsigned at = 0;;) {
    unsigned fieldEnd = static_cast<unsigned>(__builtin_ctz(semicolons | 1u << n));
    attr = SgrStepOf(attr, FieldValue(text + at, fieldEnd - at));
    if (fieldEnd == n) return attr;
    semicolons &= semicolons - 1;
    at = fieldEnd + 1;
  }
}

void BlankRowPart(console::Cell *cells, int count, std::uint8_t attr) {
  // Eight cells a store.
  __m128i blank = _mm_set1_epi16(static_cast<short>(' ' | attr << 8));
  int i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i), blank);
  for (; i < count; ++i)
    cells[i] = console::Cell{' ', attr};
}

// What the quick loop does with a sequence, by its final byte (a letter
// that is no command, or any other byte, ends it unread).
enum Step : std::uint8_t { Ignore, Colours, Move, Save, EraseLine, EraseWindow };

struct StepTable {
  Step Of[256];
  constexpr StepTable() : Of() {
    for (Step &step : Of)
      step = Ignore;
    struct {
      char Final;
      Step Is;
    } const steps[] = {{'m', Colours}, {'H', Move},      {'f', Move},       {'A', Move},
                       {'B', Move},    {'C', Move},      {'D', Move},       {'u', Move},
                       {'s', Save},    {'K', EraseLine}, {'J', EraseWindow}};
    for (const auto &step : steps)
      Of[static_cast<std::uint8_t>(step.Final)] = step.Is;
  }
};
constexpr StepTable Steps;

const std::uint8_t *RenderCommon(const std::uint8_t *p, const std::uint8_t *end,
                                 const std::uint8_t *begin) {
  console::Screen &s = console::TheScreen;
  if (s.Right > console::Columns || s.CursorY < 1 || s.CursorY > console::Rows) return p;
  const int left = s.Left, top = s.Top, right = s.Right, bottom = s.Bottom;
  constexpr int Span = 16, LastSpan = console::Columns - Span + 1;
  int x = s.CursorX, y = s.CursorY;
  std::uint8_t attr = s.Attr;
  // A window of whole rows scrolls by turning its rows round: its row r is
  // the screen's row top + (r - top + turned) % height, put back in order
  // once on the way out.
  const int height = bottom - top + 1;
  const bool turns = left == 1 && right == console::Columns && y >= top && y <= bottom;
  int turned = 0;
  auto rowOf = [&](int row) {
    int at = row - top + turned;
    if (at >= height) at -= height;
    return s.Cells[top - 1 + at];
  };
  auto lineFeed = [&] {
    if (y == bottom && turns) {
      BlankRowPart(s.Cells[top - 1 + turned], console::Columns, attr);
      turned = turned + 1 == height ? 0 : turned + 1;
    } else if (y == bottom) {
      // The console scrolls any other window.
      s.CursorX = x, s.CursorY = y, s.Attr = attr;
      console::WriteChar(10);
    } else if (y < console::Rows) {
      ++y;
    }
  };
  // As GotoXY: a window position outside the window leaves the cursor.
  auto moveTo = [&](int col, int row) {
    if (left + col - 1 <= right && top + row - 1 <= bottom) x = left + col - 1, y = top + row - 1;
  };
  // Room for a run of up to fifteen bytes and the sixteen after its ESC '['.
  while (end - p >= 2 * Span + 3 && x <= right) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    int k = __builtin_ctz(Controls(v) | 1u << Span);
    // Up to the edge, then the next row.
    bool wraps = x + k > right;
    if (wraps) {
      // The screen's last cell is written without a scroll: the slow way.
      if (y == console::Rows) break;
      k = right - x + 1;
    }
    // Sixteen cells that lie in the row: from the cursor, or the row's last
    // sixteen. A run of none changes nothing, and costs less than a branch.
    int from = x <= LastSpan ? 0 : x - LastSpan;
    if (p - begin < from) break;
    BlendCells(&rowOf(y)[x - from - 1],
               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - from)), attr, from, k);
    x += k;
    p += k;
    if (wraps) {
      x = left;
      lineFeed();
      continue;
    }
    if (k == Span) continue;
    unsigned c = *p;
    if (c == 13) {
      x = left;
      ++p;
      continue;
    }
    if (c == 10) {
      lineFeed();
      ++p;
      continue;
    }
    if (c != 27 || p[1] != '[') break;
    const std::uint8_t *params = p + 2;
    __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(params));
    unsigned length = static_cast<unsigned>(__builtin_ctz(~ParameterBytes(pv)));
    if (length == Span) break;
    std::uint8_t final = params[length];
    p = params + length + 1;
    unsigned semicolons = Semicolons(pv) & ((1u << length) - 1);
    // One jump for every kind of sequence.
    switch (Steps.Of[final]) {
    case Colours:
      attr = SgrOfFields(attr, params, length, semicolons);
      break;
    case Move: {
      // The first two fields; an absent one is 0.
      unsigned firstEnd = static_cast<unsigned>(__builtin_ctz(semicolons | 1u << length));
      unsigned secondAt = firstEnd < length ? firstEnd + 1 : length;
      unsigned secondEnd = static_cast<unsigned>(
          __builtin_ctz((semicolons & ~((2u << firstEnd) - 1)) | 1u << length));
      int col, row;
      if (CursorTarget(static_cast<char>(final), FieldValue(params, firstEnd),
                       FieldValue(params + secondAt, secondEnd - secondAt), x - left + 1,
                       y - top + 1, col, row))
        moveTo(col, row);
      break;
    }
    case Save:
      FileRender.SavedX = static_cast<std::uint8_t>(x - left + 1);
      FileRender.SavedY = static_cast<std::uint8_t>(y - top + 1);
      break;
    case EraseLine:
      BlankRowPart(&rowOf(y)[x - 1], right - x + 1, attr);
      break;
    case EraseWindow:
      // Blank rows are the same in any order.
      turned = 0;
      for (int r = top; r <= bottom; ++r)
        BlankRowPart(&s.Cells[r - 1][left - 1], right - left + 1, attr);
      x = left, y = top;
      break;
    default: // a sequence that does nothing
      break;
    }
  }
  if (turned != 0) {
    console::Cell moved[console::Rows][console::Columns];
    std::size_t row = sizeof s.Cells[0];
    std::memcpy(moved, s.Cells[top - 1], static_cast<std::size_t>(turned) * row);
    std::memmove(s.Cells[top - 1], s.Cells[top - 1 + turned],
                 static_cast<std::size_t>(height - turned) * row);
    std::memcpy(s.Cells[top - 1 + height - turned], moved, static_cast<std::size_t>(turned) * row);
  }
  s.CursorX = x, s.CursorY = y, s.Attr = attr;
  return p;
}

#else
const std::uint8_t *RenderCommon(const std::uint8_t *p, const std::uint8_t *,
                                 const std::uint8_t *) {
  return p;
}
#endif

// The interpreter, for a block and a byte alike: each mode takes as many
// bytes at the front as it can at once (a run of text, a run of parameter
// bytes), so a block costs a step per item rather than per byte.
void Interpret(const std::uint8_t *p, const std::uint8_t *end) {
  FileRenderState &st = FileRender;
  const std::uint8_t *begin = p;
  while (p < end) {
    std::uint8_t ch = *p;
    std::size_t n = static_cast<std::size_t>(end - p);
    switch (st.Mode) {
    case FileRenderState::Normal: {
      const std::uint8_t *at = RenderCommon(p, end, begin);
      if (at != p) {
        p = at;
        continue;
      }
      std::size_t run = TextRun(p, n);
      if (run > 0) {
        WriteShownRun(p, run);
        p += run;
        continue;
      }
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
    }
    case FileRenderState::AfterEsc:
      if (ch == '[') {
        st.Mode = FileRenderState::InSequence;
        st.Params.Clear();
      } else {
        st.Mode = FileRenderState::Normal;
      }
      break;
    case FileRenderState::InSequence: {
      std::size_t run = 0;
      while (run < n && IsParameter(p[run]))
        ++run;
      if (run > 0) {
        st.Params.Append(ParameterText(p, run));
        p += run;
        continue;
      }
      EndSequence(ch, st.Params.View());
      st.Mode = FileRenderState::Normal;
      st.Params.Clear();
      break;
    }
    }
    ++p;
  }
}

} // namespace

void RenderFileBlock(const std::uint8_t *bytes, std::size_t n) {
  Interpret(bytes, bytes + n);
  // The cells were written without the console's own pacing of its drawing.
  console::FlushIfDue();
}

void RenderFileChar(std::uint8_t ch) {
  // A text byte alone is drawn the console's own byte way, which a block's
  // runs must match.
  if (FileRender.Mode == FileRenderState::Normal && TextBytes.Text[ch])
    WriteShown(ch);
  else
    Interpret(&ch, &ch + 1);
}

} // namespace vp

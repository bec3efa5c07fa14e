#include "base/check.h"
#include "runtime/input.h"
#include "runtime/output.h"

namespace vp {

namespace {

constexpr unsigned MaxLine = 255;
constexpr std::uint8_t Bs = 8, Cr = 13, Esc = 27;

// A character of the line as the echo shows it.
void EchoLineChar(char c) {
  EchoChar(Input.EchoMask ? static_cast<std::uint8_t>(MaskChar) : static_cast<std::uint8_t>(c));
}

// Redraws line[from..] followed by `blanks` blanks, then steps back over
// all of it so the screen cursor stays where it was.
void EchoTailAndReturn(const String &line, unsigned from, unsigned blanks) {
  for (unsigned i = from; i < line.Size(); ++i)
    EchoLineChar(line[i]);
  for (unsigned i = 0; i < blanks; ++i)
    EchoChar(' ');
  unsigned back = line.Size() - from + blanks;
  for (unsigned i = 0; i < back; ++i)
    EchoChar(Bs);
}

void InsertAt(String &line, unsigned pos, char c) {
  VP_CHECK(line.Size() < String::Capacity && pos < line.Size() + 1);
  line.Append(c); // grows by one; the caller made sure there is room
  for (unsigned i = line.Size() - 1; i > pos; --i)
    line.SetChar(i, line[i - 1]);
  line.SetChar(pos, c);
}

void DeleteAt(String &line, unsigned pos) {
  for (unsigned i = pos; i + 1 < line.Size(); ++i)
    line.SetChar(i, line[i + 1]);
  line.Cut(line.Size() - 1);
}

} // namespace

void InputLine(String &line) {
  unsigned cursor = line.Size(); // characters left of the cursor
  if (Input.SavedCursor > 0) {
    unsigned saved = Input.SavedCursor - 1u;
    cursor = saved < line.Size() ? saved : line.Size();
    Input.SavedCursor = 0;
  }
  bool insert = false;
  Input.EndSplit = Input.EndLess = Input.EndGreater = false;

  for (bool ended = false; !ended;) {
    std::uint8_t key = ReadInputKey();
    switch (key) {
    case '[':
      if (cursor > 0) {
        EchoChar(Bs);
        EchoLineChar(line[cursor - 1]);
        EchoChar(Bs);
        --cursor;
      }
      break;
    case ']':
      if (cursor < line.Size()) {
        EchoLineChar(line[cursor]);
        ++cursor;
      }
      break;
    case '{':
      insert = !insert;
      break;
    case '}':
      if (cursor < line.Size()) {
        DeleteAt(line, cursor);
        EchoTailAndReturn(line, cursor, 1);
      }
      break;
    case Bs:
      if (cursor > 0) {
        DeleteAt(line, cursor - 1);
        --cursor;
        EchoChar(Bs);
        EchoChar(' ');
        EchoChar(Bs);
        if (cursor < line.Size()) EchoTailAndReturn(line, cursor, 1);
      }
      break;
    case Cr:
      if (insert && cursor < line.Size()) {
        for (unsigned i = cursor; i < line.Size(); ++i)
          EchoChar(' ');
        Input.EndSplit = true;
      }
      ended = true;
      break;
    case Esc:
      line = "\x1b";
      ended = true;
      break;
    case '<':
      Input.EndLess = true;
      ended = true;
      break;
    case '>':
      Input.EndGreater = true;
      ended = true;
      break;
    default:
      // Every entered key counts here, even one the line then ignores.
      if (line.Size() == MaxLine) insert = false;
      if (key < 32) break;
      if (line.Size() < MaxLine && cursor == line.Size()) {
        line.Append(static_cast<char>(key));
        ++cursor;
        EchoLineChar(static_cast<char>(key));
      } else if (line.Size() < MaxLine && insert) {
        InsertAt(line, cursor, static_cast<char>(key));
        ++cursor;
        EchoLineChar(static_cast<char>(key));
        EchoTailAndReturn(line, cursor, 0);
      } else if (cursor < line.Size()) {
        line.SetChar(cursor, static_cast<char>(key));
        ++cursor;
        EchoLineChar(static_cast<char>(key));
      }
      break;
    }
  }

  if (!Input.EndSplit && !Input.EndLess && !Input.EndGreater) LineEnd();
  // Stored one-based so that 0 can mean "none"; a cursor past 254 ends up
  // at the line's end next time anyway.
  Input.SavedCursor = cursor < MaxLine ? static_cast<std::uint8_t>(cursor + 1) : 0;
}

void InputLineLocal(String &line) {
  Input.EchoLocal = true;
  Input.EchoRemote = false;
  InputLine(line);
}

} // namespace vp

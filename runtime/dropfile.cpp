// DORINFO1.DEF: twelve lines the BBS leaves for the door.
#include "runtime/dropfile.h"

#include "base/decimal.h"
#include "platform/files.h"
#include "runtime/sessioninfo.h"

namespace vp {

namespace {

// A signed decimal number taken one character at a time, so that a number
// of any length is read whole; its low 16 bits are kept, as a 16-bit field
// of the BBS would keep a larger value.
struct NumberReading {
  std::uint32_t Value = 0; // the low bits are exact whatever the length
  bool Started = false, Negative = false, Digits = false, Invalid = false;
};

void TakeChar(NumberReading &n, char c) {
  if (!n.Started && (c == '+' || c == '-'))
    n.Negative = c == '-';
  else if (!IsDigit(c))
    n.Invalid = true;
  else {
    n.Value = n.Value * 10 + static_cast<std::uint32_t>(c - '0');
    n.Digits = true;
  }
  n.Started = true;
}

bool NumberValue(const NumberReading &n, std::uint16_t &value) {
  if (n.Invalid || !n.Digits) return false;
  value = static_cast<std::uint16_t>(n.Negative ? 0u - n.Value : n.Value);
  return true;
}

// A number filling all of `s`.
bool ParseNumber(std::string_view s, std::uint16_t &value) {
  NumberReading n;
  for (char c : s)
    TakeChar(n, c);
  return NumberValue(n, value);
}

void TextLine(dos::TextReader &r, String &line) {
  dos::ReadLine(r, line);
}

// A number line: blanks, control characters and line ends before it are
// skipped, across lines; the rest of the number's line is skipped.
std::uint16_t NumberLine(dos::TextReader &r) {
  for (int c = dos::TextPeek(r); c >= 0 && c <= 32; c = dos::TextPeek(r))
    dos::TextGet(r);
  if (dos::TextPeek(r) < 0) return 0;
  // The whole run is the number, even past 255 characters.
  NumberReading number;
  while (dos::TextPeek(r) > 32)
    TakeChar(number, static_cast<char>(dos::TextGet(r)));
  String rest;
  dos::ReadLine(r, rest);
  std::uint16_t value = 0;
  if (!NumberValue(number, value)) dos::RunError(dos::InvalidNumber, Session.DropFilePath.View());
  return value;
}

} // namespace

serial::LineSettings ParseLineSettings(std::string_view line, serial::LineSettings current) {
  serial::LineSettings out = current;
  std::size_t blank = line.find(' ');
  std::size_t p = blank == std::string_view::npos ? 0 : blank + 1; // 1-based, 0: none
  std::uint16_t rate = 0;
  if (p != 0 && !ParseNumber(line.substr(0, p - 1), rate)) rate = 0;
  out.Rate = rate;
  auto at = [&](std::size_t pos) -> int { return pos <= line.size() ? line[pos - 1] : -1; };
  auto digit = [](int c, int keep) -> int {
    if (c < 0) return keep;
    return IsDigit(c) ? c - '0' : 0;
  };
  if (at(p + 6) >= 0) out.Parity = static_cast<char>(at(p + 6));
  out.DataBits = digit(at(p + 8), current.DataBits);
  out.StopBits = digit(at(p + 10), current.StopBits);
  return out;
}

void ReadDropFile() {
  dos::TextReader r;
  dos::OpenTextOrFail(r, Session.DropFilePath.View());

  String line;
  for (int i = 0; i < 3; ++i)
    TextLine(r, line); // BBS and sysop names

  TextLine(r, line);
  int port = line.Empty() || !IsDigit(line.Byte(line.Size() - 1)) ? 0 : line[line.Size() - 1] - '0';
  Session.ComPort = static_cast<std::int16_t>(port == 0 ? 1 : port);

  TextLine(r, line);
  serial::LineSettings s = ParseLineSettings(
      line.View(), {Session.CurrentBaud, Session.Parity, Session.DataBits, Session.StopBits});
  Session.CurrentBaud = static_cast<std::uint16_t>(s.Rate);
  Session.Parity = s.Parity;
  Session.DataBits = static_cast<std::int16_t>(s.DataBits);
  Session.StopBits = static_cast<std::int16_t>(s.StopBits);

  NumberLine(r); // network type: unused, but it must be a number

  TextLine(r, line);
  Session.FirstName = UpCaseText(line.View());
  TextLine(r, line);
  Session.LastName = UpCaseText(line.View());
  String full = Session.FirstName;
  full += ' ';
  full += Session.LastName.View();
  Session.FullName = full;
  TextLine(r, line);
  Session.CityName = UpCaseText(line.View());

  std::uint16_t graphics = NumberLine(r);
  bool ansi = graphics == 1 || graphics == 3;
  Session.UserFlags = static_cast<std::uint16_t>((Session.UserFlags & ~FlagAnsi) | FlagPagePause |
                                                 (ansi ? FlagAnsi : 0));
  Session.SecurityLevel = NumberLine(r);
  Session.TimeLimit = NumberLine(r);
  Session.PageLength = 24;
  Session.DropFileBaud = Session.CurrentBaud;

  dos::CloseText(r);
}

} // namespace vp

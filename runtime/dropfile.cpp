// DORINFO1.DEF: twelve lines the BBS leaves for the door. DOOR32.SYS:
// eleven, the first two the line the host hands over.
#include "runtime/dropfile.h"

#include <cstdio>

#include "base/decimal.h"
#include "platform/files/files.h"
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

constexpr char Door32[] = "DOOR32.SYS";

// DOOR32.SYS lines hold one thing each, so an empty line is not skipped
// as DORINFO1.DEF's number lines skip one: the fields stay in place.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

// A whole line as a number; an empty one is `none`, and so is one that is
// no number, which the reading remembers.
std::int64_t Door32Number(dos::TextReader &r, Door32Lines &d, int line, std::int64_t none = 0) {
  String text;
  dos::ReadLine(r, text);
  std::string_view s = Trimmed(text.View());
  std::int64_t n = none;
  if (!s.empty() && !ParseSigned(s, 1000000000, n)) {
    if (d.BadLine < 0) d.BadLine = line;
    return none;
  }
  return n;
}

String Door32Text(dos::TextReader &r) {
  String line;
  dos::ReadLine(r, line);
  return UpCaseText(Trimmed(line.View()));
}

std::uint16_t Low16(std::int64_t n) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(n) & 0xFFFF);
}

// The handed line as a setting of the table of kinds. A handle that is no
// descriptor number keeps its sign, so that opening it fails.
void HandOver(const char *kind, const char *words, std::int64_t handle) {
  char setting[40], name[80];
  std::snprintf(setting, sizeof setting, "%s-fd:%lld", kind, static_cast<long long>(handle));
  std::snprintf(name, sizeof name, "%s's %s handle %lld", Door32, words,
                static_cast<long long>(handle));
  Session.HandedLine = std::string_view(setting);
  Session.HandedName = std::string_view(name);
}

void ReadDoor32() {
  dos::TextReader r;
  dos::OpenTextOrFail(r, Session.DropFilePath.View());
  Door32Lines d = ReadDoor32Lines(r);
  dos::CloseText(r);
  if (d.BadLine >= 0) dos::RunError(dos::InvalidNumber, Session.DropFilePath.View());

  Session.SecurityLevel = Low16(d.Security);
  Session.TimeLimit = Low16(d.Minutes);
  Session.ComPort = 1;
  if (d.Type == 1)
    HandOver("serial", "serial", d.Handle);
  else if (d.Type == 2)
    HandOver("telnet", "telnet", d.Handle);
  else if (d.Type != 0) {
    char name[80];
    std::snprintf(name, sizeof name, "%s's comm type %lld, no kind of line", Door32,
                  static_cast<long long>(d.Type));
    Session.HandedName = std::string_view(name);
  }
  // A remote line must not read as rate 0, which is a local session.
  std::int64_t rate = d.Rate;
  if (d.Type == 0)
    rate = 0;
  else if (rate <= 0)
    rate = 38400;
  Session.CurrentBaud = static_cast<std::uint16_t>(rate > 65535 ? 65535 : rate);
  Session.DropFileBaud = Session.CurrentBaud;

  const String &real = d.RealName;
  std::size_t blank = real.View().find(' ');
  Session.FirstName = real.View().substr(0, blank);
  Session.LastName = blank == std::string_view::npos ? "" : real.View().substr(blank + 1);
  Session.FullName = real;
  Session.CityName = "";
  Session.AliasName = d.Alias.Empty() ? real : d.Alias;

  Session.UserFlags = static_cast<std::uint16_t>((Session.UserFlags & ~FlagAnsi) | FlagPagePause |
                                                 (d.Emulation != 0 ? FlagAnsi : 0));
  Session.PageLength = 24;
  if (d.Node >= 1 && d.Node <= 255) Session.LineNumber = static_cast<std::uint8_t>(d.Node);
}

void ReadDorinfo();

} // namespace

Door32Lines ReadDoor32Lines(dos::TextReader &r) {
  Door32Lines d;
  // Saved by a Windows editor: a byte-order mark before the first line.
  if (dos::TextPeek(r) == 0xEF) {
    unsigned char mark[3];
    if (dos::ReadTextBlock(r, mark, 3) != 3 || mark[1] != 0xBB || mark[2] != 0xBF) {
      d.BadLine = 0;
      return d;
    }
  }
  d.Type = Door32Number(r, d, 1);
  d.Handle = Door32Number(r, d, 2, -1);
  d.Rate = Door32Number(r, d, 3);
  String line;
  dos::ReadLine(r, line); // the BBS's name
  dos::ReadLine(r, line); // the caller's record number: the name decides
  d.RealName = Door32Text(r);
  d.Alias = Door32Text(r);
  d.Security = Door32Number(r, d, 8);
  d.Minutes = Door32Number(r, d, 9);
  d.Emulation = Door32Number(r, d, 10);
  d.Node = Door32Number(r, d, 11);
  return d;
}

bool IsDoor32Name(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return UpCaseText(name).View() == std::string_view(Door32);
}

String DropFileIn(std::string_view dir) {
  String dorinfo(dir);
  dorinfo += "DORINFO1.DEF";
  if (dos::FileExists(dorinfo.View())) return dorinfo;
  String door32(dir);
  door32 += Door32;
  return dos::FileExists(door32.View()) ? door32 : dorinfo;
}

void ReadDropFile() {
  Session.AliasName = "";
  Session.HandedLine = "";
  Session.HandedName = "";
  if (IsDoor32Name(Session.DropFilePath.View()))
    ReadDoor32();
  else
    ReadDorinfo();
}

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

namespace {

void ReadDorinfo() {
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

} // namespace

} // namespace vp

// DORINFO1.DEF from the BBS: the input is the file. A second reading of the
// same bytes, written from the file's rules, says what every field must
// hold and when the file must end the program (106, a number line that is
// no number).
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/dropfile.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"

namespace {

struct Expected {
  bool Invalid = false; // a number line that is no number
  int Port = 0;
  std::uint16_t Baud = 0;
  // The line settings start as One sets them in the session, since a rate line too short to reach
  // them leaves them alone.
  char Parity = 'N';
  int DataBits = 8, StopBits = 1;
  std::string First, Last, Full, City;
  std::uint16_t Graphics = 0, Security = 0, Minutes = 0;
};

// The file as the reader walks it: the same line ends as vpf::TextLines.
struct Walk {
  std::string_view Bytes;
  std::size_t At = 0;

  // Bytes come back as 0 to 255, so that byte 0xFF cannot be mistaken for the -1 that marks the
  // end.
  int Peek() const { return At < Bytes.size() ? static_cast<unsigned char>(Bytes[At]) : -1; }
  // At the end of the text this gives an empty line and stays there, so a short file reads as if
  // empty lines followed.
  std::string Line() {
    std::string line;
    while (Peek() >= 0 && Peek() != '\r' && Peek() != '\n') {
      // Characters past the 255th are dropped but still passed over, so the next read begins on
      // the next line.
      if (line.size() < 255) line += Bytes[At];
      ++At;
    }
    // CR LF and LF CR each end one line, but two equal characters end two.
    if (Peek() == '\r') {
      ++At;
      if (Peek() == '\n') ++At;
    } else if (Peek() == '\n') {
      ++At;
      if (Peek() == '\r') ++At;
    }
    return line;
  }
  // False when the characters are no number.
  bool Number(std::uint16_t &value) {
    // Line ends are skipped here too, so an empty line does not count as a number: the next word
    // is taken, even from a later line.
    while (Peek() >= 0 && Peek() <= 32)
      ++At;
    value = 0;
    // Running out of text is not an error; the number is then 0.
    if (Peek() < 0) return true;
    std::string word;
    while (Peek() > 32)
      word += Bytes[At++];
    // Drops the rest of the line after the word, so "100 x" reads as 100 and the next field starts
    // on the following line.
    Line();
    return Parse(word, value);
  }
  // Takes one optional sign and then digits only; an empty text or a lone sign is refused. On
  // failure the value is left as it was.
  static bool Parse(std::string_view s, std::uint16_t &value) {
    std::size_t i = 0;
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    if (i == s.size()) return false;
    unsigned n = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Wraps at 16 bits after each digit, so long numbers are accepted: "70000" gives 4464.
      n = (n * 10 + static_cast<unsigned>(s[i] - '0')) & 0xFFFF;
    }
    // A minus gives the 16-bit complement, so "-1" becomes 65535 and "-0" stays 0.
    value = static_cast<std::uint16_t>(negative ? (0x10000 - n) & 0xFFFF : n);
    return true;
  }
};

Expected Read(std::string_view bytes) {
  Expected e;
  std::string_view text = vpf::WithoutByteOrderMark(bytes);
  Walk w{text.substr(0, text.find('\x1a'))};
  for (int i = 0; i < 3; ++i)
    w.Line();
  std::string port = w.Line();
  char last = port.empty() ? 0 : port.back();
  // Only the last character counts: "COM2" gives 2, while "COM10" and an empty line fall back to
  // 1.
  e.Port = last >= '1' && last <= '9' ? last - '0' : 1;

  std::string rate = w.Line();
  std::size_t blank = rate.find(' ');
  // Number of characters up to and including the first blank, 0 without one. For "9600 BAUD,N,8,1"
  // it is 5: the rate is the 4 characters before it, and parity, data bits and stop bits stand at
  // positions 11, 13 and 15.
  std::size_t p = blank == std::string::npos ? 0 : blank + 1;
  // Unlike the number lines, a bad rate does not make the file invalid; it reads as 0.
  if (p != 0 && !Walk::Parse(std::string_view(rate).substr(0, p - 1), e.Baud)) e.Baud = 0;
  auto at = [&](std::size_t pos) { return pos <= rate.size() ? rate[pos - 1] : -1; };
  // A missing character keeps the default, but one that is no digit gives 0.
  auto digit = [](int c, int keep) { return c < 0 ? keep : (c >= '0' && c <= '9' ? c - '0' : 0); };
  if (at(p + 6) >= 0) e.Parity = static_cast<char>(at(p + 6));
  e.DataBits = digit(at(p + 8), 8);
  e.StopBits = digit(at(p + 10), 1);

  std::uint16_t network = 0;
  // The value itself is not compared, yet it must be a number, and reading it moves the walk on to
  // the names.
  if (!w.Number(network)) {
    e.Invalid = true;
    return e;
  }
  e.First = vpf::UpCase(w.Line());
  e.Last = vpf::UpCase(w.Line());
  // Cut after joining, so a long first name can push out the last name, and an empty last name
  // leaves a blank at the end.
  e.Full = (e.First + " " + e.Last).substr(0, 35);
  e.City = vpf::UpCase(w.Line()).substr(0, 25);
  if (!w.Number(e.Graphics) || !w.Number(e.Security) || !w.Number(e.Minutes)) e.Invalid = true;
  return e;
}

void One(std::string_view bytes) {
  using vp::Session;
  // What OpenSession sets before it reads the file.
  Session = vp::SessionInfo{};
  Session.DropFilePath = vpf::InputPath();
  Session.Parity = 'N';
  Session.DataBits = 8;
  Session.StopBits = 1;

  Expected e = Read(bytes);
  int code = 0;
  bool returned = vpf::Run([] { vp::ReadDropFile(); }, code);
  if (!returned) {
    VPF_CHECK(e.Invalid && code == 106, "drop file ended the program with %d", code);
    return;
  }
  // Together with the check above this makes the reader end exactly when a number line is bad.
  VPF_CHECK(!e.Invalid, "a number line that is no number was accepted");
  VPF_CHECK(Session.ComPort == e.Port, "ComPort %d, expected %d", Session.ComPort, e.Port);
  VPF_CHECK(Session.CurrentBaud == e.Baud && Session.DropFileBaud == e.Baud,
            "rate %u/%u, expected %u", Session.CurrentBaud, Session.DropFileBaud, e.Baud);
  VPF_CHECK(Session.Parity == e.Parity && Session.DataBits == e.DataBits &&
                Session.StopBits == e.StopBits,
            "line settings %c %d %d, expected %c %d %d", Session.Parity, Session.DataBits,
            Session.StopBits, e.Parity, e.DataBits, e.StopBits);
  VPF_CHECK(Session.FirstName.View() == e.First && Session.LastName.View() == e.Last, "names");
  VPF_CHECK(Session.FullName.View() == e.Full, "FullName");
  VPF_CHECK(Session.CityName.View() == e.City, "CityName");
  // Only 1 and 3 turn ANSI on; 2 and larger values do not.
  bool ansi = e.Graphics == 1 || e.Graphics == 3;
  VPF_CHECK(Session.UserFlags == (vp::FlagPagePause | (ansi ? vp::FlagAnsi : 0)), "UserFlags %u",
            Session.UserFlags);
  VPF_CHECK(Session.SecurityLevel == e.Security && Session.TimeLimit == e.Minutes,
            "level %u minutes %u, expected %u %u", Session.SecurityLevel, Session.TimeLimit,
            e.Security, e.Minutes);
  // Read takes no page length from the file, so it is the same for each input.
  VPF_CHECK(Session.PageLength == 24, "PageLength");
}

} // namespace

const vpf::Target vpf::TheTarget = {"dropfile", "DORINFO1.DEF", nullptr, One};

// DOOR32.SYS from a host: the input is the file. A second reading from the
// file's rules (eleven lines, one field each; a byte-order mark in front)
// says what the fields must hold and when the file must end the program
// (106: a number line that is no number, or a broken byte-order mark).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dropfile.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return std::string(s);
}

// A number line: -1 when it is no number; `value` exact while below 10^9
// (past it the reader's digits stop counting), `small` false then.
int Number(const std::string &line, long long none, long long &value, bool &small) {
  std::string s = Trim(line);
  value = none;
  small = true;
  if (s.empty()) return 0;
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  if (i == s.size()) return -1;
  long long v = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    if (v < 1000000000) v = v * 10 + (s[k] - '0');
  }
  small = v < 1000000000;
  value = s[0] == '-' ? -v : v;
  return 0;
}

void One(std::string_view bytes) {
  using vp::Session;
  Session = vp::SessionInfo{};
  Session.DropFilePath = vpf::InputPath();
  Session.LineNumber = 1;

  std::string_view text = bytes.substr(0, bytes.find('\x1a'));
  bool invalid = false;
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    invalid = text.substr(0, 3) != "\xEF\xBB\xBF";
    text.remove_prefix(text.size() < 3 ? text.size() : 3);
  }
  std::vector<std::string> lines = vpf::TextLines(text);
  lines.resize(11);
  long long n[11] = {};
  bool small[11] = {};
  for (int i : {0, 1, 2, 7, 8, 9, 10})
    if (Number(lines[static_cast<std::size_t>(i)], i == 1 ? -1 : 0, n[i], small[i]) < 0)
      invalid = true;

  int code = 0;
  bool returned = vpf::Run([] { vp::ReadDropFile(); }, code);
  if (!returned) {
    VPF_CHECK(invalid && code == 106, "DOOR32.SYS ended the program with %d", code);
    return;
  }
  VPF_CHECK(!invalid, "a number line that is no number was accepted");
  std::string_view line = Session.HandedLine.View();
  long long type = n[0];
  if (type == 1 || type == 2) {
    std::string kind = type == 1 ? "serial-fd:" : "telnet-fd:";
    VPF_CHECK(line.substr(0, kind.size()) == kind, "handed line %.*s", int(line.size()),
              line.data());
    if (small[1])
      VPF_CHECK(line.substr(kind.size()) == std::to_string(n[1]), "handle %.*s", int(line.size()),
                line.data());
  } else {
    VPF_CHECK(line.empty(), "a line handed over for comm type %lld", type);
    VPF_CHECK((type == 0) == Session.HandedName.Empty(), "comm type %lld named", type);
  }
  if (small[2]) {
    long long rate = type == 0 ? 0 : n[2] <= 0 ? 38400 : n[2] > 65535 ? 65535 : n[2];
    VPF_CHECK(Session.CurrentBaud == rate, "rate %u for %lld", Session.CurrentBaud, n[2]);
  }
  VPF_CHECK((Session.CurrentBaud == 0) == (type == 0), "local exactly for comm type 0");
  std::string real = vpf::UpCase(Trim(lines[5]));
  std::string alias = vpf::UpCase(Trim(lines[6]));
  VPF_CHECK(Session.FullName.View() == std::string_view(real).substr(0, 35), "FullName");
  VPF_CHECK(Session.AliasName.View() == (alias.empty() ? real : alias).substr(0, 255), "alias");
  bool ansi = n[9] != 0;
  VPF_CHECK(Session.UserFlags == (vp::FlagPagePause | (ansi ? vp::FlagAnsi : 0)), "UserFlags %u",
            Session.UserFlags);
  if (small[7] && small[8])
    VPF_CHECK(Session.SecurityLevel == static_cast<std::uint16_t>(n[7]) &&
                  Session.TimeLimit == static_cast<std::uint16_t>(n[8]),
              "level %u minutes %u", Session.SecurityLevel, Session.TimeLimit);
  long long node = n[10];
  VPF_CHECK(Session.LineNumber == (node >= 1 && node <= 255 ? node : 1), "line %u",
            Session.LineNumber);
}

} // namespace

const vpf::Target vpf::TheTarget = {"door32", "DOOR32.SYS", nullptr, One};

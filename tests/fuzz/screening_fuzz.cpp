// Caller screening with the sysop's four files. The input is cut at
// "\n--8<--\n" into: flags, the user name, the number, the bad-number file,
// the bad-name file, the called file, the long-distance rules, LDPREFIX and
// LDSUFFIX (a missing part is empty). Flag letters: L (LOCALONLY), a (ANSI),
// b, n, c, r (that file is not configured). A second reading from the
// files' rules says whether the caller is refused, whether the call is long
// distance, the number to dial, the log lines and the pause prompts (each
// costs the keys it reads; every character printed reads one too).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/screening.h"
#include "door/state.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"

namespace {

constexpr std::string_view AlreadyVerified = "You have already Been Verified using this system!";
constexpr std::size_t KeysQueued = 100;

struct Expected {
  bool Noway = false, LongDistance = false;
  std::string Dial;
  std::vector<std::string> Log;
  std::size_t Keys = 0; // keys read
};

std::string Cut(std::string s) {
  return s.size() > 255 ? s.substr(0, 255) : s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct Input {
  bool LocalOnly = false, Ansi = false;
  bool Bad = true, Names = true, Called = true, Rules = true;
  std::string_view Parts[9];
};

Expected Screen(const Input &in) {
  constexpr std::size_t PauseKeys = 3; // the prompt's CR LF, then the key it waits for
  Expected e;
  std::string number = Cut(std::string(in.Parts[2]));
  if (in.Bad) {
    e.Log.push_back("Opened Bad Number File.");
    e.Log.push_back(Cut("NMBR=" + number));
    for (const std::string &line : vpf::TextLines(in.Parts[3]))
      if (!line.empty() && StartsWith(number, line)) {
        e.Noway = true;
        e.Log.push_back("Noway toggled to TRUE");
        break;
      }
    if (e.Noway) e.Keys += PauseKeys;
  }
  if (!e.Noway && in.Names) {
    std::string name = vpf::UpCase(in.Parts[1].substr(0, 36));
    for (const std::string &line : vpf::TextLines(in.Parts[4]))
      if (vpf::UpCase(line) == name) {
        e.Noway = true;
        break;
      }
    if (e.Noway) e.Keys += PauseKeys;
  }
  if (!e.Noway && in.Called) {
    for (const std::string &line : vpf::TextLines(in.Parts[5]))
      if (line == number) {
        e.Noway = true;
        e.Keys += AlreadyVerified.size();
        break;
      }
    e.Keys += PauseKeys;
  }
  e.Dial = number;
  if (!e.Noway && in.Rules) {
    e.Noway = e.LongDistance = true;
    std::string prefix, replacement;
    for (const std::string &line : vpf::TextLines(in.Parts[6])) {
      if (line.find(';') != std::string::npos) continue;
      std::size_t slash = line.find('/');
      prefix = slash == std::string::npos ? "" : line.substr(0, slash);
      replacement = slash == std::string::npos ? line : line.substr(slash + 1);
      if (StartsWith(number, prefix)) {
        e.Noway = e.LongDistance = false;
        break;
      }
    }
    if (e.LongDistance) {
      prefix.clear();
      replacement.clear();
      if (!in.LocalOnly) e.Noway = false;
    }
    if (e.Noway) {
      e.Keys += PauseKeys;
    } else {
      e.Dial = Cut(replacement + number.substr(prefix.size()));
      e.Log.push_back(Cut("# " + e.Dial));
      if (e.LongDistance) {
        e.Keys += PauseKeys;
        std::string ldPrefix = Cut(std::string(in.Parts[7]));
        std::string ldSuffix = Cut(std::string(in.Parts[8]));
        e.Dial = Cut(ldPrefix + e.Dial + ldSuffix);
      }
    }
  }
  return e;
}

// A log text with its control bytes (all from the input) in caret form.
std::string Carets(const std::string &text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) {
      out += '^';
      out += static_cast<char>(b == 127 ? '?' : b + 64);
    } else {
      out += c;
    }
  }
  return out;
}

// The log as LogLine writes it: "> ", a stamp of fixed width, two blanks,
// the text, CR LF.
void CheckLog(const std::string &log, const std::vector<std::string> &written) {
  constexpr std::size_t StampWidth = sizeof("Tue Mar 05 1996 @ 14:03:09") - 1;
  std::vector<std::string> want;
  for (const std::string &text : written)
    want.push_back(Carets(text));
  std::size_t at = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string_view rest = std::string_view(log).substr(at);
    std::size_t textAt = 2 + StampWidth + 2;
    VPF_CHECK(rest.size() >= textAt && StartsWith(rest, "> ") &&
                  rest.substr(2 + StampWidth, 2) == "  ",
              "log line %zu missing or malformed", i + 1);
    VPF_CHECK(StartsWith(rest.substr(textAt), want[i] + "\r\n"), "log line %zu is not \"%s\"",
              i + 1, want[i].c_str());
    at += textAt + want[i].size() + 2;
  }
  VPF_CHECK(at == log.size(), "%zu more bytes in the log", log.size() - at);
}

void Prepare() {
  // Refusals show these instead of printing their texts, which keeps the
  // keys that printing reads few.
  for (const char *name : {"VPBADNUM", "VPBADNAM", "VPNOLD", "VPLDCALL"})
    vpf::WriteFile(vpf::ScratchDir() + "/" + name + ".ASC", "|14shown\r\n");
}

void One(std::string_view input) {
  std::vector<std::string_view> parts = vpf::Parts(input);
  Input in;
  for (std::size_t i = 0; i < parts.size() && i < 9; ++i)
    in.Parts[i] = parts[i];
  for (char c : in.Parts[0]) {
    if (c == 'L') in.LocalOnly = true;
    if (c == 'a') in.Ansi = true;
    if (c == 'b') in.Bad = false;
    if (c == 'n') in.Names = false;
    if (c == 'c') in.Called = false;
    if (c == 'r') in.Rules = false;
  }

  vpf::InScratch here;
  vpf::WriteFile("BAD.TXT", in.Parts[3]);
  vpf::WriteFile("NAMES.TXT", in.Parts[4]);
  vpf::WriteFile("CALLED.TXT", in.Parts[5]);
  vpf::WriteFile("RULES.TXT", in.Parts[6]);
  vpf::WriteFile("VERIPORT.LOG", "");
  vpf::LocalSession(in.Ansi);
  vp::Session.LogFileName = "VERIPORT.LOG";
  vp::Output.PauseText.Clear();
  vp::TheConfig = vp::DoorConfig{};
  vp::TheConfig.AllowLongDistance = !in.LocalOnly;
  vp::TheConfig.BadNumberFile = in.Bad ? "BAD.TXT" : "";
  vp::TheConfig.BadNameFile = in.Names ? "NAMES.TXT" : "";
  vp::TheConfig.CalledFile = in.Called ? "CALLED.TXT" : "";
  vp::TheConfig.PhoneControlFile = in.Rules ? "RULES.TXT" : "";
  vp::TheConfig.LongDistancePrefix = in.Parts[7];
  vp::TheConfig.LongDistanceSuffix = in.Parts[8];
  vpf::PushKeys(std::string(KeysQueued, 'x'));

  Expected e = Screen(in);
  vp::Text<36> user(in.Parts[1]);
  vp::String number(in.Parts[2]);
  vp::Screening screened;
  int code = 0;
  bool returned = vpf::Run([&] { screened = vp::ScreenCaller(user.View(), number.View()); }, code);
  VPF_CHECK(returned, "screening ended the program with %d", code);
  VPF_CHECK(screened.Noway == e.Noway, "Noway %d, expected %d", screened.Noway, e.Noway);
  VPF_CHECK(screened.LongDistance == e.LongDistance, "LongDistance %d, expected %d",
            screened.LongDistance, e.LongDistance);
  const vp::String &dial = screened.Dial;
  VPF_CHECK(dial.View() == e.Dial, "dialled \"%.*s\", expected \"%s\"",
            static_cast<int>(dial.Size()), dial.Data(), e.Dial.c_str());
  std::size_t read = KeysQueued - vpf::DrainKeys();
  VPF_CHECK(read == e.Keys, "%zu keys read, expected %zu", read, e.Keys);
  CheckLog(vpf::ReadFile("VERIPORT.LOG"), e.Log);
}

} // namespace

const vpf::Target vpf::TheTarget = {"screening", nullptr, Prepare, One};

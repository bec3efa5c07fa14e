// Driving the door under a pseudo-terminal: waiting for its prompts,
// answering them, and reading its log.
#ifndef VERIPORT_TESTS_SUPPORT_DOOR_DRIVER_H
#define VERIPORT_TESTS_SUPPORT_DOOR_DRIVER_H

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty.h"
#include "tests/support/screen_model.h"

namespace doordrv {

using namespace std::chrono_literals;

inline const std::string Notice = "\xE2\x96\xA0 "; // "■ "
inline const std::string Rule = "\xE2\x94\x80";    // "─"

// "> Tue Mar 05 1996 @ 14:03:09  " + text (without the line end).
inline bool IsLogLine(const std::string &line, const std::string &text) {
  static const std::vector<std::string> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string form = "> Ddd Mmm 00 0000 @ 00:00:00  ";
  if (line.size() != form.size() + text.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    char f = form[i], c = line[i];
    if (f == '0' && (c < '0' || c > '9')) return false;
    if (f != '0' && f != 'D' && f != 'd' && f != 'M' && f != 'm' && f != c) return false;
  }
  auto in = [](const std::vector<std::string> &names, const std::string &s) {
    for (const auto &n : names)
      if (n == s) return true;
    return false;
  };
  return in(days, line.substr(2, 3)) && in(months, line.substr(6, 3)) &&
         line.substr(form.size()) == text;
}

// The log's lines, split at CR LF; a last line without its CR LF is kept
// as "<unterminated>" + text so that a test sees it.
inline std::vector<std::string> LogLines(const std::string &log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back("<unterminated>" + log.substr(at));
      break;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

inline void ExpectLog(const std::string &log, const std::vector<std::string> &texts) {
  std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), texts.size()) << log;
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_TRUE(IsLogLine(lines[i], texts[i])) << lines[i];
}

using vpt::Trimmed;

// The text left of the cursor on its row.
inline std::string BeforeCursor(vpt::PtyProgram *p) {
  int col = 0, row = 0;
  vpt::CursorPos(p, col, row);
  std::string text;
  for (int c = 1; c < col; ++c)
    text += vpt::Cell(p, c, row).Glyph;
  return text;
}

inline const std::string PausePrompt = "Press Any key to Continue.";
inline const std::string MenuPrompt = "(1-4,Q=Quit) :";

inline bool AtPrompt(vpt::PtyProgram *p, const std::string &prompt) {
  std::string before = BeforeCursor(p);
  return before.size() >= prompt.size() &&
         before.compare(before.size() - prompt.size(), prompt.size(), prompt) == 0;
}

// Waits until the door sits at `prompt` (the text ends just left of the
// cursor), then a moment more so that it is reading keys. With
// `throughPauses` a page pause on the way is answered with a blank.
inline bool WaitPrompt(vpt::PtyProgram *p, const std::string &prompt, bool throughPauses = false) {
  auto deadline = std::chrono::steady_clock::now() + 8000ms;
  for (;;) {
    vpt::Pump(p, 20ms);
    if (AtPrompt(p, prompt)) {
      vpt::Pump(p, 60ms);
      return true;
    }
    if (throughPauses && AtPrompt(p, PausePrompt)) {
      vpt::Pump(p, 60ms);
      vpt::Type(p, " ");
      // Until the pause has erased itself; a second pause drawn in the same
      // place (at the bottom row) is answered on the next round.
      auto answered = std::chrono::steady_clock::now() + 500ms;
      while (AtPrompt(p, PausePrompt) && std::chrono::steady_clock::now() < answered)
        vpt::Pump(p, 20ms);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// Types `keys` and waits until the door has reacted to them (the cursor or
// the text left of it changed), so that the next wait cannot be satisfied
// by the prompt the keys answered.
inline void Press(vpt::PtyProgram *p, const std::string &keys) {
  int col = 0, row = 0;
  vpt::CursorPos(p, col, row);
  std::string before = BeforeCursor(p);
  vpt::Type(p, keys);
  auto deadline = std::chrono::steady_clock::now() + 2000ms;
  while (std::chrono::steady_clock::now() < deadline) {
    vpt::Pump(p, 20ms);
    int c = 0, r = 0;
    vpt::CursorPos(p, c, r);
    if (c != col || r != row || BeforeCursor(p) != before) return;
  }
}

} // namespace doordrv

#endif

// The line editor fed random keys from the local keyboard, in a local
// session. Byte 0 holds flags (ANSI, masked echo, each line starting from
// the one before); the rest are keys, queued in rounds that each end with
// three CRs so that every line ends (a typed pipe code swallows two keys).
// A model of the editor walks the same keys; the returned lines and their
// ends must agree with it, a line holds only what may be entered, the
// cursor stays in the window, and a masked echo shows no typed character.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/input.h"
#include "runtime/session.h"
#include "tests/fuzz/support.h"

namespace {

constexpr std::size_t MaxLine = 255;
// The keyboard queue holds 128 keys.
constexpr std::size_t KeysPerRound = 125;
constexpr std::string_view RoundEnd = "\r\r\r";

enum End { ByLineEnd, BySplit, ByLess, ByGreater };

struct Model {
  std::string_view Keys;
  std::size_t At = 0;
  unsigned SavedCursor = 0;
  bool HungUp = false; // a typed pipe code 74 ends the door
  bool Notice = false; // a typed 75 shows the connection line
  std::string Line;
  End HowEnded = ByLineEnd;

  // ReadInputKey: typed pipe codes are carried out, 0 is no key. False
  // when the door ended.
  bool Key(std::uint8_t &key) {
    for (;;) {
      if (At >= Keys.size()) vpf::Fail("the model ran out of keys");
      key = static_cast<std::uint8_t>(Keys[At++]);
      if (key == '|' || key == '@') {
        std::string_view two = Keys.substr(At, 2);
        At += 2;
        if (two == "74") {
          HungUp = true;
          return false;
        }
        if (two == "75") Notice = true;
        continue;
      }
      if (key != 0) return true;
    }
  }

  // InputLine; false when the door ended.
  bool Edit() {
    std::size_t cursor = Line.size();
    if (SavedCursor > 0) cursor = std::min<std::size_t>(SavedCursor - 1, Line.size());
    SavedCursor = 0;
    bool insert = false;
    HowEnded = ByLineEnd;
    for (;;) {
      std::uint8_t key;
      if (!Key(key)) return false;
      if (key == '[') {
        if (cursor > 0) --cursor;
      } else if (key == ']') {
        if (cursor < Line.size()) ++cursor;
      } else if (key == '{') {
        insert = !insert;
      } else if (key == '}') {
        if (cursor < Line.size()) Line.erase(cursor, 1);
      } else if (key == 8) {
        if (cursor > 0) Line.erase(--cursor, 1);
      } else if (key == 13) {
        if (insert && cursor < Line.size()) HowEnded = BySplit;
        break;
      } else if (key == 27) {
        Line = "\x1b";
        break;
      } else if (key == '<' || key == '>') {
        HowEnded = key == '<' ? ByLess : ByGreater;
        break;
      } else {
        // Every entered key, a control key too, ends insert on a full line.
        if (Line.size() == MaxLine) insert = false;
        if (key < 32) continue;
        char c = static_cast<char>(key);
        if (Line.size() < MaxLine && cursor == Line.size())
          Line += c, ++cursor;
        else if (Line.size() < MaxLine && insert)
          Line.insert(cursor++, 1, c);
        else if (cursor < Line.size())
          Line[cursor++] = c;
      }
    }
    SavedCursor = cursor < MaxLine ? static_cast<unsigned>(cursor + 1) : 0;
    return true;
  }
};

End HowEnded() {
  if (vp::Input.EndSplit) return BySplit;
  if (vp::Input.EndLess) return ByLess;
  if (vp::Input.EndGreater) return ByGreater;
  return ByLineEnd;
}

bool Enterable(char c) {
  std::string_view commands = "[]{}<>|@";
  return static_cast<unsigned char>(c) >= 32 && commands.find(c) == std::string_view::npos;
}

// What a masked echo may leave on the screen: masks and blanks, and what
// typed pipe codes show (time left, a cursor report, a TTY form feed).
bool MaskedScreen(char c) {
  return std::string_view(" *0123456789-[;R\x0c", 17).find(c) != std::string_view::npos;
}

void One(std::string_view input) {
  if (input.empty()) return;
  bool ansi = input[0] & 1, masked = input[0] & 2, carry = input[0] & 4;
  std::string_view typed = input.substr(1);
  std::string keys;
  for (std::size_t i = 0; i < typed.size(); i += KeysPerRound) {
    keys += typed.substr(i, KeysPerRound);
    keys += RoundEnd;
  }
  if (keys.empty()) keys = RoundEnd;

  vpf::LocalSession(ansi);
  vp::Input.EchoMask = masked;
  Model model;
  model.Keys = keys;
  vp::String line;
  int code = 0;
  for (std::size_t round = 0; round * KeysPerRound < typed.size() || round == 0; ++round) {
    std::size_t from = round * (KeysPerRound + RoundEnd.size());
    vpf::PushKeys(std::string_view(keys).substr(from, KeysPerRound + RoundEnd.size()));
    while (vp::keyboard::KeyPressed()) {
      if (!carry || line == "\x1b") line.Clear();
      model.Line = std::string(line.View());
      bool modelGoesOn = model.Edit();
      bool returned = vpf::Run([&] { vp::InputLine(line); }, code);
      if (!returned) {
        VPF_CHECK(model.HungUp && vp::Session.EndReason == vp::ReasonCarrierLost,
                  "the line editor ended the program with %d", code);
        vpf::DrainKeys();
        return;
      }
      VPF_CHECK(modelGoesOn, "a typed hang-up code was not carried out");
      VPF_CHECK(line.View() == model.Line, "line \"%.*s\", expected \"%s\"",
                static_cast<int>(line.Size()), line.Data(), model.Line.c_str());
      VPF_CHECK(HowEnded() == model.HowEnded, "line ended by %d, expected %d", HowEnded(),
                model.HowEnded);
      VPF_CHECK(vp::Input.SavedCursor == model.SavedCursor, "SavedCursor %u, expected %u",
                vp::Input.SavedCursor, model.SavedCursor);
      if (line != "\x1b")
        for (char c : line.View())
          VPF_CHECK(Enterable(c), "the line holds %d, which cannot be entered", c);
      vpf::CheckCursorInWindow("a line");
    }
    VPF_CHECK(model.At == std::min(from + KeysPerRound + RoundEnd.size(), keys.size()),
              "the model and the editor read different keys");
  }
  if (masked && !model.Notice)
    for (int row = 1; row <= 23; ++row)
      for (int col = 1; col <= vp::console::Columns; ++col) {
        char c = static_cast<char>(vp::console::CellAt(col, row).Char);
        VPF_CHECK(MaskedScreen(c), "masked echo shows %d at %d,%d", c, col, row);
      }
}

} // namespace

const vpf::Target vpf::TheTarget = {"lineeditor", nullptr, nullptr, One};

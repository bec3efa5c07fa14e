#include "platform/screen/keyboard.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/terminal.h"

namespace keyboard = vp::keyboard;
namespace terminal = vp::terminal;

namespace {

using Keys = std::vector<int>;

Keys Feed(keyboard::Decoder &d, const std::string &bytes) {
  std::vector<std::uint8_t> out(2 * bytes.size() + 16);
  std::size_t n = keyboard::Decode(d, reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                   bytes.size(), out.data());
  return Keys(out.begin(), out.begin() + static_cast<long>(n));
}

Keys Timeout(keyboard::Decoder &d) {
  std::uint8_t out[16];
  std::size_t n = keyboard::DecodeTimeout(d, out);
  return Keys(out, out + n);
}

// The same bytes fed whole, one by one, and cut at every point must give
// the same keys: terminals and links split sequences anywhere.
void ExpectKeys(const std::string &bytes, const Keys &want) {
  {
    keyboard::Decoder d;
    EXPECT_EQ(Feed(d, bytes), want) << "whole";
    EXPECT_EQ(d.PendingLength, 0u) << "nothing held back";
  }
  {
    keyboard::Decoder d;
    Keys got;
    for (char c : bytes) {
      Keys k = Feed(d, std::string(1, c));
      got.insert(got.end(), k.begin(), k.end());
    }
    EXPECT_EQ(got, want) << "byte by byte";
  }
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    keyboard::Decoder d;
    Keys got = Feed(d, bytes.substr(0, cut));
    Keys rest = Feed(d, bytes.substr(cut));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
}

TEST(KeyboardDecoder, TerminalSequencesBecomePcKeys) {
  struct Case {
    std::string bytes;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},
      {"\x1b[D", {0, 75}},
      {"\x1bOA", {0, 72}},
      {"\x1b[H", {0, 71}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[7~", {0, 71}},
      {"\x1bOH", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[8~", {0, 79}},
      {"\x1bOF", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1bOP", {0, 59}},
      {"\x1bOQ", {0, 60}},
      {"\x1bOR", {0, 61}},
      {"\x1bOS", {0, 62}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[12~", {0, 60}},
      {"\x1b[13~", {0, 61}},
      {"\x1b[14~", {0, 62}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[17~", {0, 64}},
      {"\x1b[18~", {0, 65}},
      {"\x1b[19~", {0, 66}},
      {"\x1b[20~", {0, 67}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[Z", {0, 15}},
      // Shift, Ctrl and Alt give the PC's codes of the modified key; the
      // PC has no Shift form of the cursor keys. Alt wins over Ctrl, Ctrl
      // over Shift, and Meta counts as Alt.
      {"\x1b[1;2P", {0, 84}},
      {"\x1b[1;5P", {0, 94}},
      {"\x1b[1;3P", {0, 104}},
      {"\x1bO5Q", {0, 95}},
      {"\x1b[15;2~", {0, 88}},
      {"\x1b[21;5~", {0, 103}},
      {"\x1b[24;3~", {0, 140}},
      {"\x1b[23;2~", {0, 135}},
      {"\x1b[1;5D", {0, 115}},
      {"\x1b[1;5C", {0, 116}},
      {"\x1b[1;5A", {0, 141}},
      {"\x1b[1;3B", {0, 160}},
      {"\x1b[1;2D", {0, 75}},
      {"\x1b[1;5H", {0, 119}},
      {"\x1b[1;3F", {0, 159}},
      {"\x1b[5;5~", {0, 132}},
      {"\x1b[6;3~", {0, 161}},
      {"\x1b[2;5~", {0, 146}},
      {"\x1b[3;5~", {0, 147}},
      {"\x1b[3;7~", {0, 163}},
      {"\x1b[1;6D", {0, 115}},
      {"\x1b[1;9A", {0, 152}},
      {"\x1b[1;1A", {0, 72}},
      // Bytes with a character code.
      {"a\r\x03\x13\x1a\t", {'a', 13, 3, 19, 26, 9}},
      {"\x7f\b", {8, 8}}, // the terminal's Backspace and Ctrl-H are both BS
      {std::string(1, '\0'), {0, 3}},
      {"\x1b[A\x1b[Bq", {0, 72, 0, 80, 'q'}},
      // Unknown complete sequences vanish, and what follows is intact.
      {"\x1b[22~x", {'x'}},
      {"\x1b[Z;", {0, 15, ';'}},
      {"\x1bOZ0", {'0'}},
      {"\x1b[200~y", {'y'}},
      {"\x1b[?1;2cz", {'z'}},
      {"\x1b[I\x1b[O1", {'1'}},
      {"\x1b[10;20R2", {'2'}},
      {"\x1bOx3", {'3'}},
      {"\x1b[ q4", {'4'}},
      {"\x1b[~5", {'5'}},
      {"\x1b[P7", {'7'}},
      {"\x1b[?2~8", {'8'}},
      {"\x1b[2 ~9", {'9'}},
      {"\x1b[" + std::string(40, '9') + "A6", {'6'}},
      // A control byte inside a sequence ends it and counts.
      {"\x1b[1\r", {13}},
      // UTF-8 from the sysop's terminal: code page 437 where it has the
      // character, nothing otherwise; never a control key.
      {"\xc3\xa9", {130}},
      {"\xe2\x96\x91", {176}},
      {"\xc3\x9f", {225}},
      {"\xc2\xa0", {255}},
      {"\xe2\x82\xac!", {'!'}},
      {"\xc2\xa7.", {'.'}},
      {"\xe2\x98\xba,", {','}},
      {"\xf0\x9f\x98\x80-", {'-'}},
      // Broken UTF-8 is dropped without eating the next key.
      {"\xc3x", {'x'}},
      {"\xa9y", {'y'}},
      {"\xffz", {'z'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ExpectKeys(c.bytes, c.keys);
  }
}

TEST(KeyboardDecoder, EscapeIsHeldUntilTheTimeout) {
  keyboard::Decoder d;
  EXPECT_EQ(Feed(d, "a\x1b"), Keys{'a'});
  EXPECT_EQ(Timeout(d), Keys{27});
  EXPECT_EQ(Timeout(d), Keys{}) << "delivered once";
  EXPECT_EQ(Feed(d, "[A"), (Keys{'[', 'A'})) << "after the timeout the ESC is gone";

  // ESC [ alone is Alt-[ ; a longer sequence cut short is dropped.
  EXPECT_EQ(Feed(d, "\x1b["), Keys{});
  EXPECT_EQ(Timeout(d), (Keys{0, 26}));
  EXPECT_EQ(Feed(d, "\x1b"), Keys{});
  EXPECT_EQ(Feed(d, "["), Keys{});
  EXPECT_EQ(Timeout(d), (Keys{27, '['})) << "in two reads: Esc, then [";
  EXPECT_EQ(Feed(d, "\x1b[1;"), Keys{});
  EXPECT_EQ(Timeout(d), Keys{});
  EXPECT_EQ(Feed(d, "\xe2\x96"), Keys{});
  EXPECT_EQ(Timeout(d), Keys{});
  EXPECT_EQ(Feed(d, "k"), Keys{'k'});
}

// A terminal sends Alt and a key as ESC and the key in one write; the same
// bytes in two reads are the Esc key and then the key.
TEST(KeyboardDecoder, EscAndAKeyInOneReadIsAlt) {
  struct Case {
    std::string bytes;
    Keys alt;
  };
  const std::vector<Case> cases = {
      {"\x1bx", {0, 45}},
      {"\x1bX", {0, 45}},
      {"\x1bh", {0, 35}},
      {"\x1bq", {0, 16}},
      {"\x1bm", {0, 50}},
      {"\x1b"
       "1",
       {0, 120}},
      {"\x1b"
       "0",
       {0, 129}},
      {"\x1b=", {0, 131}},
      {"\x1b!", {0, 120}},
      {"\x1b/", {0, 53}},
      {"\x1b;", {0, 39}},
      {"\x1b]", {0, 27}},
      // ESC before a sequence (rxvt's Alt) is Alt too.
      {"\x1b\x1b[D", {0, 155}},
      {"\x1b\x1b[1;5A", {0, 152}},
      {"\x1b\x7f", {0, 14}},
      {"\x1b\r", {0, 28}},
      {"\x1b\t", {0, 165}},
      // Keys the PC has no Alt code for stay ESC and the key.
      {"\x1b ", {27, ' '}},
      {"\x1b\x01", {27, 1}},
      {"\x1b\xc3\xa9", {27, 130}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    keyboard::Decoder one, two, plain;
    Keys want = c.alt;
    want.push_back('k');
    EXPECT_EQ(Feed(one, c.bytes + "k"), want) << "one read";
    Keys got = Feed(two, "\x1b");
    Keys rest = Feed(two, c.bytes.substr(1));
    got.insert(got.end(), rest.begin(), rest.end());
    want = {27};
    rest = Feed(plain, c.bytes.substr(1));
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, want) << "two reads";
  }

  // ESC ESC in one read is Alt-Esc, alone or before a key.
  keyboard::Decoder d;
  EXPECT_EQ(Feed(d, "\x1b\x1b"), Keys{});
  EXPECT_EQ(Timeout(d), (Keys{0, 1}));
  EXPECT_EQ(Feed(d, "\x1b\x1bz"), (Keys{0, 1, 'z'}));
  EXPECT_EQ(Feed(d, "\x1b\x1b\x1b"), (Keys{0, 1}));
  EXPECT_EQ(Timeout(d), Keys{27});
  // ESC [ in one read, cut short: Alt-[ ; ESC O likewise Alt-O.
  EXPECT_EQ(Feed(d, "\x1bO"), Keys{});
  EXPECT_EQ(Timeout(d), (Keys{0, 24}));
}

// Runs before the fake clock of the next test is switched on.
TEST(Wait, SleepsUntilLineInputOrTheTimeAndNeverSpins) {
  using Clock = std::chrono::steady_clock;
  auto msTaken = [](auto start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  int line[2];
  ASSERT_EQ(pipe(line), 0);
  vp::wait::SetLineFd(line[0]);

  auto start = Clock::now();
  vp::wait::ForInput(40);
  EXPECT_GE(msTaken(start), 35) << "nothing came: the whole time";

  ASSERT_EQ(write(line[1], "x", 1), 1);
  start = Clock::now();
  vp::wait::ForInput(2000);
  EXPECT_LT(msTaken(start), 500) << "input ends the wait";

  // A line whose other end is gone is ready for ever; still a real sleep.
  char x;
  ASSERT_EQ(read(line[0], &x, 1), 1);
  close(line[1]);
  start = Clock::now();
  for (int i = 0; i < 20; ++i)
    vp::wait::ForInput(2);
  EXPECT_GE(msTaken(start), 30);

  vp::wait::SetLineFd(-1);
  close(line[0]);
}

// The whole path from a real terminal: raw mode, reading, the timeout for a
// lone ESC, the queue, and the terminal restored afterwards.
TEST(Keyboard, ReadsTheTerminalInRawMode) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(setenv("VERIPORT_CONSOLE", ttyname(slave), 1), 0);

  terminal::Open();
  EXPECT_GE(keyboard::Fd(), 0);
  termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

  // A paste longer than the key queue: what the queue cannot hold stays in
  // the terminal, nothing is lost, and while the queue is full the keys
  // left in the terminal do not wake a wait (real clock here).
  {
    std::string paste;
    for (int i = 0; i < 300; ++i)
      paste += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(master, paste.data(), paste.size()), 300);
    usleep(50000);
    EXPECT_TRUE(keyboard::KeyPressed());
    EXPECT_FALSE(keyboard::HasRoom());
    auto start = std::chrono::steady_clock::now();
    vp::wait::ForInput(60);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count(),
              50);
    std::string got;
    for (int round = 0; round < 1000 && got.size() < paste.size(); ++round) {
      while (keyboard::KeyPressed())
        got += static_cast<char>(keyboard::ReadKey());
      vp::wait::ForInput(5);
    }
    EXPECT_EQ(got, paste);
    EXPECT_TRUE(keyboard::HasRoom());
  }

  vp::clock::UseFakeClock(vp::clock::DateTime{1996, 3, 5, 2, 14, 3, 9});

  auto type = [&](const std::string &bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    usleep(20000); // let the pty carry them over
  };
  auto readAll = [] {
    Keys keys;
    while (keyboard::KeyPressed())
      keys.push_back(keyboard::ReadKey());
    return keys;
  };

  EXPECT_FALSE(keyboard::KeyPressed());
  type("\x03\r\x7f\x1b[Aq");
  EXPECT_EQ(readAll(), (Keys{3, 13, 8, 0, 72, 'q'}));

  type("\x1b");
  EXPECT_FALSE(keyboard::KeyPressed()) << "a lone ESC waits for what may follow";
  std::int64_t before = vp::clock::Millis();
  vp::wait::ForInput(10); // with the fake clock a wait only moves the clock
  EXPECT_EQ(vp::clock::Millis(), before + 10);
  EXPECT_FALSE(keyboard::KeyPressed());
  vp::wait::ForInput(20);
  EXPECT_TRUE(keyboard::KeyPressed());
  EXPECT_EQ(keyboard::ReadKey(), 27);

  // Pushed keys queue behind typed ones; a flush empties both.
  type("ab");
  EXPECT_TRUE(keyboard::KeyPressed());
  const std::uint8_t pushed[] = {0, 59};
  keyboard::PushKeys(pushed, 2);
  EXPECT_EQ(readAll(), (Keys{'a', 'b', 0, 59}));
  type("zz");
  keyboard::PushKeys(pushed, 2);
  keyboard::FlushTypeAhead();
  EXPECT_FALSE(keyboard::KeyPressed());

  terminal::Close();
  termios restored;
  ASSERT_EQ(tcgetattr(slave, &restored), 0);
  EXPECT_NE(restored.c_lflag & ICANON, 0u);
  EXPECT_NE(restored.c_lflag & ECHO, 0u);
  EXPECT_EQ(keyboard::Fd(), -1);

  unsetenv("VERIPORT_CONSOLE");
  close(slave);
  close(master);
}

} // namespace

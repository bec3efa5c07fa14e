// Output: pipe codes on the local screen and on the line, page pausing and
// the pause and stop keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/display.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"
#include "tests/support/screen_model.h"

namespace {

using namespace vp;
using console::TheScreen;

void Push(std::initializer_list<std::uint8_t> keys) {
  keyboard::PushKeys(keys.begin(), keys.size());
}

class OutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    console::Init();
    console::SetWindow(1, 1, 80, 25);
    console::SetAttr(DefaultAttr);
    console::ClearWindow();
    console::SetWindow(1, 1, 80, 23);
    keyboard::FlushTypeAhead();
    Session = SessionInfo{};
    Session.LocalSession = true;
    Session.ComPort = 1;
    Session.PageLength = 24;
    ResetOutput();
    ResetAnsi();
    ResetInput();
    // A fault that makes a pause wait for a key nobody pushes ends the test
    // instead of hanging it.
    alarm(20);
  }
  void TearDown() override { alarm(0); }
  void Flags(std::uint16_t f) { Session.UserFlags = f; }
};

TEST_F(OutputTest, ColourCodeOnTheLocalScreen) {
  Flags(FlagAnsi);
  Print("|14Hi");
  EXPECT_EQ(vpt::TrimmedRow(1), "Hi");
  EXPECT_EQ(vpt::AttrAt(1, 1), 14);
  EXPECT_EQ(vpt::AttrAt(2, 1), 14);
  Flags(0);
  Print("|12!");
  EXPECT_EQ(vpt::TrimmedRow(1), "Hi!");
  EXPECT_EQ(vpt::AttrAt(3, 1), 14); // TTY: the code gives nothing
}

TEST_F(OutputTest, CodesAreConsumedWhole) {
  const std::pair<const char *, const char *> cases[] = {
      {"|99x", "x"},  {"|abx", "x"}, {"|.5x", "x"}, {"|||x", "x"},
      {"ab|1", "ab"}, {"ab|", "ab"}, {"", ""},      {"a|07b|", "ab"},
  };
  for (bool ansi : {true, false}) {
    for (auto [text, shown] : cases) {
      SCOPED_TRACE(text);
      SetUp();
      Flags(ansi ? FlagAnsi : 0);
      Print(text);
      EXPECT_EQ(vpt::TrimmedRow(1), shown);
      EXPECT_EQ(console::WhereX(), 1 + static_cast<int>(std::string(shown).size()));
    }
  }
}

TEST_F(OutputTest, Code70SwitchesTheRestOfTheText) {
  Flags(FlagPagePause);
  Print("|70|14A|70|12B");
  EXPECT_EQ(vpt::TrimmedRow(1), "AB");
  EXPECT_EQ(vpt::AttrAt(1, 1), 14);
  EXPECT_EQ(vpt::AttrAt(2, 1), 14); // back in TTY: |12 gave nothing
  EXPECT_EQ(Session.UserFlags, FlagPagePause);
  Print("|70");
  EXPECT_TRUE(AnsiOn());
}

TEST_F(OutputTest, ClearScreenInTtyIsAGlyph) {
  Flags(0);
  Print("Hi|32");
  ClearScreen();
  EXPECT_EQ(vpt::TrimmedRow(1), "Hi\x0C\x0C");
  Flags(FlagAnsi);
  ClearScreen();
  EXPECT_EQ(vpt::TrimmedRow(1), "");
  EXPECT_EQ(console::WhereX(), 1);
}

TEST_F(OutputTest, LocalNoticeStartsOnItsOwnLine) {
  Flags(FlagAnsi);
  LocalNotice("first");
  Print("abc");
  LocalNotice("second");
  EXPECT_EQ(vpt::TrimmedRow(1), "\xFE first");
  EXPECT_EQ(vpt::TrimmedRow(2), "abc");
  EXPECT_EQ(vpt::TrimmedRow(3), "\xFE second");
  EXPECT_EQ(console::WhereY(), 4);
}

// A remote session on a pseudo-terminal: the test holds the modem's end.
class RemoteOutputTest : public OutputTest {
protected:
  int Master = -1;
  void SetUp() override {
    OutputTest::SetUp();
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    setenv("VERIPORT_COM2", ptsname(Master), 1);
    Session.LocalSession = false;
    Session.ComPort = 2;
    ASSERT_TRUE(ComInit());
  }
  void TearDown() override {
    ComDeinit();
    if (Master >= 0) close(Master);
    unsetenv("VERIPORT_COM2");
    OutputTest::TearDown();
  }
  // Everything sent so far (the port is drained and closed first).
  std::string Sent() {
    ComDeinit();
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p = {Master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

TEST_F(RemoteOutputTest, BytesOnTheLine) {
  Flags(FlagAnsi);
  Print("|14Hi");
  Flags(0);
  Print("|14Hi|32");
  Print("|70|14A");
  PrintLine("|07x");
  WriteLocal("local only");
  WriteRaw("|14");
  Print(std::string(300, 'z'));
  EXPECT_EQ(Sent(), "\x1B[1;33mHi"
                    "Hi\x0C"
                    "\x1B[1;33mA"
                    "\x1B[0;37mx\r\n"
                    "|14" +
                        std::string(255, 'z'));
}

// The caller's side of a page pause: a modem thread that reads what the
// door sends and presses Enter once the prompt has arrived. Only the
// master descriptor is shared with the door.
// A display file far larger than the line's buffer reaches the caller
// whole and unchanged, while the caller reads at its own pace.
TEST_F(RemoteOutputTest, LargeDisplayFileArrivesWhole) {
  std::string file;
  for (int i = 0; file.size() < 300000; ++i) {
    unsigned char b = static_cast<unsigned char>(i * 7 + i / 256);
    file += static_cast<char>(b == 26 ? 'z' : b);
  }
  char tmpl[] = "/tmp/vp_bigshow_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/BIG.ASC", std::ios::binary) << file << '\x1a' << "not sent";
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::string got;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    char buf[3000]; // a reader slower than the door
    while (!done || got.size() < file.size()) {
      pollfd p = {Master, POLLIN, 0};
      if (poll(&p, 1, done ? 200 : 20) <= 0) {
        if (done) break;
        continue;
      }
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  ShowDisplayFile("BIG");
  ComDeinit(); // drains what is still queued
  done = true;
  caller.join();
  EXPECT_EQ(chdir(old), 0);
  std::remove((dir + "/BIG.ASC").c_str());
  rmdir(dir.c_str());
  EXPECT_FALSE(DisplayFileMissing);
  ASSERT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file) << "the bytes differ";
}

// Output still queued when the door waits for a key leaves as fast as the
// caller takes it: the wait wakes for the line, not once a second.
TEST_F(RemoteOutputTest, QueuedOutputDrainsWhileTheDoorWaits) {
  std::string text;
  for (int i = 0; text.size() < 60000; ++i)
    text += "Line " + std::to_string(i) + " of a listing the caller reads slowly\r\n";
  std::atomic<std::size_t> got{0};
  std::atomic<bool> done{false};
  // When the caller had the last byte: the door's last sleep may go on
  // after that (nothing is left to wake it), which is not a late byte.
  std::atomic<std::int64_t> allAtNs{0};
  auto start = std::chrono::steady_clock::now();
  std::thread caller([&] {
    char buf[2000];
    while (!done) {
      pollfd p = {Master, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        ssize_t n = read(Master, buf, sizeof buf);
        if (n > 0) got += static_cast<std::size_t>(n);
        if (got >= text.size() && allAtNs == 0)
          allAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
      }
    }
  });
  for (std::size_t at = 0; at < text.size(); at += 200)
    WriteRaw(std::string_view(text).substr(at, 200));
  while (got < text.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    IdleSleep();
  done = true;
  caller.join();
  EXPECT_EQ(got, text.size());
  EXPECT_GT(allAtNs, 0);
  EXPECT_LT(std::chrono::nanoseconds(allAtNs.load()), std::chrono::milliseconds(800));
}

// A wait for the modem's answer sleeps until a byte comes, however long
// it may wait, and a pause between commands sleeps its time in one go.
TEST_F(RemoteOutputTest, LineWaitsSleepUntilTheLineOrTheirEnd) {
  auto switches = [] {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
  };
  std::thread modem([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(Master, "O", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  long before = switches();
  wait::ForLine(5000);
  auto took = std::chrono::steady_clock::now() - start;
  long woken = switches() - before;
  modem.join();
  EXPECT_TRUE(ComCharReady());
  EXPECT_EQ(ComGetChar(), 'O');
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_LE(woken, 3);

  start = std::chrono::steady_clock::now();
  before = switches();
  wait::Delay(300);
  took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LE(switches() - before, 3);
}

TEST_F(RemoteOutputTest, PagePausingWaitsForTheCallersKey) {
  Flags(FlagPagePause);
  std::atomic<bool> done{false};
  std::string received;
  std::thread modem([&] {
    bool answered = false;
    char buf[4096];
    // Once the door is done, what it sent is still read, until the line
    // stays quiet for a while.
    for (;;) {
      pollfd p = {Master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        if (done) break;
        continue;
      }
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      if (!answered && received.find("continue.") != std::string::npos) {
        answered = write(Master, "\r", 1) == 1;
      }
    }
  });
  for (int i = 1; i <= 30; ++i)
    PrintLine("Line " + std::to_string(i));
  ComDeinit();
  done = true;
  modem.join();

  std::string want;
  for (int i = 1; i <= 24; ++i)
    want += "Line " + std::to_string(i) + (i < 24 ? "\r\n" : "");
  want += "\r\nPress ENTER to continue.\r" + std::string(24, ' ') + "\r";
  for (int i = 25; i <= 30; ++i)
    want += "Line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(received, want);
  EXPECT_EQ(Output.LineCounter, 7);

  // The local screen shows the same: the prompt erased, line 25 under 24.
  int row = 0;
  for (int r = 1; r <= 23; ++r)
    if (vpt::TrimmedRow(r) == "Line 24") row = r;
  ASSERT_GT(row, 0);
  EXPECT_EQ(vpt::TrimmedRow(row - 1), "Line 23");
  EXPECT_EQ(vpt::TrimmedRow(row + 1), "Line 25");
  EXPECT_EQ(vpt::TrimmedRow(row + 6), "Line 30");
  EXPECT_EQ(console::WhereY(), row + 7);
}

// A stopped listing shows no prompt, yet each full page still waits for a
// key (here one pushed just before the page's last line end). The key
// answers the caller's wait, so the stop ends there like at any input.
TEST_F(OutputTest, StoppedListingStillPausesAtAFullPage) {
  Flags(FlagPagePause);
  Output.OutputStopped = true;
  for (int i = 1; i <= 30; ++i) {
    Print("Line " + std::to_string(i));
    if (i == 24) Push({13});
    LineEnd();
  }
  EXPECT_FALSE(keyboard::KeyPressed());
  EXPECT_EQ(Output.LineCounter, 7);
  EXPECT_FALSE(Output.OutputStopped);
  std::string shown;
  for (int r = 1; r <= 23; ++r)
    if (!vpt::TrimmedRow(r).empty()) shown += vpt::TrimmedRow(r) + ",";
  EXPECT_EQ(shown, "Line 25,Line 26,Line 27,Line 28,Line 29,Line 30,");
}

TEST_F(OutputTest, NoPagePausingWithTheBitOff) {
  Flags(FlagAnsi);
  for (int i = 1; i <= 60; ++i)
    PrintLine("Line " + std::to_string(i));
  EXPECT_EQ(vpt::TrimmedRow(22), "Line 60");
  EXPECT_EQ(Output.LineCounter, 1);
}

// Del is 0, 83 ("S"): during output it is one key, discarded, and does
// not stop the output.
TEST_F(OutputTest, ExtendedKeyDuringOutputIsOneKey) {
  Push({0, 83});
  PrintLine("Listing");
  EXPECT_FALSE(Output.OutputStopped);
  EXPECT_FALSE(keyboard::KeyPressed());
  EXPECT_EQ(vpt::TrimmedRow(1), "Listing");
}

TEST_F(OutputTest, StopKeysDropTheTextButNotTheLineEnds) {
  for (std::uint8_t key :
       {std::uint8_t(3), std::uint8_t(24), std::uint8_t('S'), std::uint8_t('s')}) {
    SCOPED_TRACE(static_cast<int>(key));
    SetUp();
    Flags(FlagAnsi);
    Push({key, 'y', 'z'});
    PrintLine("Listing 1"); // the first character is out before the key is seen
    EXPECT_TRUE(Output.OutputStopped);
    EXPECT_FALSE(keyboard::KeyPressed()) << "type-ahead flushed";
    PrintLine("Listing 2");
    Print("|14");
    PrintLine("Listing 3");
    EXPECT_EQ(vpt::TrimmedRow(1), "L");
    EXPECT_EQ(vpt::TrimmedRow(2), "");
    EXPECT_EQ(vpt::TrimmedRow(3), "");
    EXPECT_EQ(console::WhereY(), 4);
    EXPECT_EQ(console::GetAttr(), 14); // pipe codes still go out
    // The next input ends the stop.
    Push({'k'});
    EXPECT_EQ(ReadInputKey(), 'k');
    Print("After");
    EXPECT_EQ(vpt::TrimmedRow(4), "After");
  }
}

TEST_F(OutputTest, PauseAndOtherKeys) {
  struct Case {
    std::initializer_list<std::uint8_t> Keys;
    const char *Shown;
  };
  const Case cases[] = {
      {{'a'}, "Hello"},                        // lost
      {{13, 'q'}, "Hello"},                    // both lost, one per character
      {{19, 'k'}, "Hello"},                    // pause, ended by k, which the next check loses
      {{'p', 'k'}, "Hello"},  {{19, 3}, "He"}, // the key that ends a pause stays for the next check
      {{'P', 'x', 3}, "Hel"},
  };
  for (const Case &c : cases) {
    SetUp();
    Flags(FlagAnsi);
    keyboard::PushKeys(c.Keys.begin(), c.Keys.size());
    Print("Hello");
    EXPECT_EQ(vpt::TrimmedRow(1), c.Shown) << c.Shown;
    EXPECT_FALSE(keyboard::KeyPressed());
  }
}

} // namespace

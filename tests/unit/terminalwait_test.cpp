// The door's waits and key checks against the sysop's terminal (a
// pseudo-terminal, keyboard and screen) on the real clock: a stop key
// typed during a long local listing, a key wait that sleeps until
// something happens, a lone ESC that still arrives on time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/line/serial.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/session.h"

namespace {

using namespace std::chrono_literals;

int Master = -1;

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class SysopTerminal : public ::testing::Test {
protected:
  // The terminal is chosen once a process, so the pty is named first.
  static void SetUpTestSuite() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    setenv("VERIPORT_CONSOLE", ptsname(Master), 1);
    vp::console::Init();
  }
  void SetUp() override {
    ASSERT_GE(vp::keyboard::Fd(), 0) << "the keyboard is not the pty";
    vp::Session = vp::SessionInfo{};
    vp::Session.LocalSession = true;
    vp::Session.UserFlags = vp::FlagAnsi;
    vp::Session.PageLength = 24;
    vp::ResetOutput();
    vp::ResetAnsi();
    vp::ResetInput();
    vp::console::SetWindow(1, 1, 80, 23);
  }
};

// Measured in the printing thread's CPU time from the moment it can know
// the key was typed: the kernel hands a pty's bytes to the terminal's input
// in its own time, later under load, so the clock starts once the byte is
// there, and a busy machine cannot make it pass or fail.
TEST_F(SysopTerminal, TakesEffectWithinTenMillisecondsOfOutput) {
  std::atomic<bool> done{false};
  // The sysop's terminal: it shows the screen all along.
  std::thread sysop([&] {
    char buf[65536];
    while (!done)
      if (read(Master, buf, sizeof buf) <= 0) std::this_thread::sleep_for(1ms);
  });
  const std::string line = "|14Line of a long listing, |07long enough to take a while to print";
  auto start = std::chrono::steady_clock::now();
  double typedCpu = -1, now = 0;
  long lines = 0;
  bool arrived = true;
  for (; !vp::Output.OutputStopped; ++lines) {
    vp::PrintLine(line);
    now = ThreadCpuMs();
    if (typedCpu < 0 && std::chrono::steady_clock::now() - start > 30ms) {
      EXPECT_EQ(write(Master, "\x03", 1), 1);
      auto typedAt = std::chrono::steady_clock::now();
      int queued = 0;
      while (ioctl(vp::keyboard::Fd(), FIONREAD, &queued) == 0 && queued == 0 &&
             (arrived = std::chrono::steady_clock::now() - typedAt < 5s))
        std::this_thread::sleep_for(100us);
      typedCpu = ThreadCpuMs();
      if (!arrived) break;
    }
    if (typedCpu >= 0 && now - typedCpu > 1000) break; // a second of output later: it never will
  }
  double stoppedCpu = ThreadCpuMs();
  done = true;
  sysop.join();
  ASSERT_TRUE(arrived) << "the key never reached the terminal";
  ASSERT_GE(typedCpu, 0) << "stopped before the key was typed";
  EXPECT_LT(stoppedCpu - typedCpu, 10.0) << lines << " lines printed";
}

long VoluntarySwitches() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

void Drain() {
  char buf[65536];
  while (read(Master, buf, sizeof buf) > 0) {
  }
}

// At a key wait with nothing happening the door sleeps: a wake-up a
// second or so (the status bar's pace), not one every few milliseconds.
TEST_F(SysopTerminal, KeyWaitSleepsUntilSomethingHappens) {
  vp::console::Flush();
  Drain();
  auto start = std::chrono::steady_clock::now();
  long switches = VoluntarySwitches(), sleeps = 0;
  while (std::chrono::steady_clock::now() - start < 2500ms) {
    ASSERT_FALSE(vp::KeyWaiting());
    vp::IdleSleep();
    ++sleeps;
    Drain(); // what the bar drew
  }
  long woken = VoluntarySwitches() - switches;
  EXPECT_LE(sleeps, 5);
  EXPECT_LE(woken, 10) << sleeps << " sleeps";
}

// A key ends the sleep at once, and an ESC alone becomes the Esc key once
// its short wait is over, not at the end of a long sleep.
TEST_F(SysopTerminal, KeysEndTheSleepOnTime) {
  struct Case {
    const char *Typed;
    std::uint8_t Key;
  };
  for (const Case c : {Case{"k", 'k'}, Case{"\x1b", 27}}) {
    SCOPED_TRACE(c.Typed);
    std::thread sysop([&] {
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(write(Master, c.Typed, 1), 1);
    });
    auto start = std::chrono::steady_clock::now();
    while (!vp::KeyWaiting() && std::chrono::steady_clock::now() - start < 3s)
      vp::IdleSleep();
    auto took = std::chrono::steady_clock::now() - start;
    sysop.join();
    ASSERT_TRUE(vp::KeyWaiting());
    EXPECT_EQ(vp::GetKey(), c.Key);
    EXPECT_LT(took, 400ms);
    Drain();
  }
}

// A due moment already past (a lone ESC held longer than its wait) ends a
// wait at once rather than never.
TEST_F(SysopTerminal, WaitPastItsDueMomentReturns) {
  ASSERT_EQ(write(Master, "\x1b", 1), 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(vp::keyboard::KeyPressed()); // held: it may start a sequence
  std::this_thread::sleep_for(40ms);        // its wait is over
  alarm(5);                                 // a wait for ever ends the test
  auto start = std::chrono::steady_clock::now();
  vp::wait::ForOutput(200);
  auto took = std::chrono::steady_clock::now() - start;
  alarm(0);
  EXPECT_LT(took, 150ms);
  EXPECT_TRUE(vp::keyboard::KeyPressed());
  EXPECT_EQ(vp::keyboard::ReadKey(), 27);
}

// A lone ESC read just before the caller's line filled stays held while
// the door waits for the line; the wait must still sleep, not find the
// ESC's end due at every turn until the line takes more.
TEST_F(SysopTerminal, HeldEscDoesNotKeepAFullLineWaitAwake) {
  int line = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(line, 0);
  ASSERT_EQ(grantpt(line), 0);
  ASSERT_EQ(unlockpt(line), 0);
  setenv("VERIPORT_COM2", ptsname(line), 1);
  ASSERT_TRUE(vp::serial::Init(1));
  ASSERT_EQ(write(Master, "\x1b", 1), 1);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(vp::keyboard::KeyPressed()); // held: it may start a sequence
  std::this_thread::sleep_for(40ms);        // its wait is over, nobody looks
  std::thread farEnd([line] {
    std::this_thread::sleep_for(300ms);
    close(line);
  });
  const std::string flood(1 << 20, 'x');
  double cpu0 = ThreadCpuMs();
  vp::serial::PutBytes(reinterpret_cast<const std::uint8_t *>(flood.data()), flood.size());
  double cpu = ThreadCpuMs() - cpu0;
  farEnd.join();
  vp::serial::Deinit();
  unsetenv("VERIPORT_COM2");
  EXPECT_LT(cpu, 30.0) << "ms of CPU while the line took nothing for 300 ms";
  EXPECT_TRUE(vp::keyboard::KeyPressed());
  EXPECT_EQ(vp::keyboard::ReadKey(), 27) << "the ESC is still a key";
  Drain();
}

} // namespace

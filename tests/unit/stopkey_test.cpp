// A stop key typed on the sysop's keyboard (a pseudo-terminal, the sysop's
// screen too) while a long local listing is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/keyboard.h"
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

class StopKey : public ::testing::Test {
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
// the key was typed, so a busy machine cannot make it pass or fail.
TEST_F(StopKey, TakesEffectWithinTenMillisecondsOfOutput) {
  std::atomic<bool> typed{false}, done{false};
  // The sysop's terminal: it shows the screen all along and types the key.
  std::thread sysop([&] {
    auto start = std::chrono::steady_clock::now();
    char buf[65536];
    while (!done) {
      if (!typed && std::chrono::steady_clock::now() - start > 30ms) {
        EXPECT_EQ(write(Master, "\x03", 1), 1);
        typed = true;
      }
      if (read(Master, buf, sizeof buf) <= 0) std::this_thread::sleep_for(1ms);
    }
  });
  const std::string line = "|14Line of a long listing, |07long enough to take a while to print";
  double typedCpu = -1, now = 0;
  long lines = 0;
  for (; !vp::Output.OutputStopped; ++lines) {
    vp::PrintLine(line);
    if (!typed) continue;
    now = ThreadCpuMs();
    if (typedCpu < 0) typedCpu = now;
    if (now - typedCpu > 1000) break; // a second of output later: it never will
  }
  double stoppedCpu = ThreadCpuMs();
  done = true;
  sysop.join();
  ASSERT_GE(typedCpu, 0) << "stopped before the key was typed";
  EXPECT_LT(stoppedCpu - typedCpu, 10.0) << lines << " lines printed";
}

} // namespace

/*
 * Runs exit hooks and signal handling in child processes under EXPECT_EXIT and judges them by exit
 * status and stderr text. The hooks print their letter and the exit code they see, so the text
 * shows both the order of the calls and when the code changed. The signal tests install the
 * handlers first, then let CheckSignals decide whether a signal ends the program.
 */
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/program.h"

namespace {

using namespace vp::program;

// What hook B does, set inside each death test's child.
enum class B { Nothing, SetCode, HaltAgain };
B BehaviourOfB = B::Nothing;

void HookA() {
  std::fprintf(stderr, "A%d", ExitCode());
}
void HookB() {
  std::fprintf(stderr, "B%d", ExitCode());
  if (BehaviourOfB == B::SetCode) SetExitCode(4);
  if (BehaviourOfB == B::HaltAgain) Halt(9);
}
void HookC() {
  std::fprintf(stderr, "C%d", ExitCode());
}

// Hooks added as A, B, C run as C, B, A. When B sets 4, C and B have already printed 7 and A
// prints 4; Halt(9) inside B goes on to A without running C or B again. A code of 300 reaches the
// hooks whole, but exits as 300 - 256 = 44.
TEST(ProgramDeathTest, HooksRunOnceNewestFirstAndSeeTheExitCode) {
  struct Case {
    const char *What;
    B Behaviour;
    int Code;
    int ExitStatus;
    const char *Output;
  } cases[] = {
      {"plain end", B::Nothing, 7, 7, "^C7B7A7$"},
      {"a hook changes the code", B::SetCode, 7, 4, "^C7B7A4$"},
      {"Halt inside a hook goes on with the rest", B::HaltAgain, 7, 9, "^C7B7A9$"},
      {"the exit status is the low byte", B::Nothing, 300, 44, "^C300B300A300$"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          BehaviourOfB = c.Behaviour;
          AddExitHook(HookA);
          AddExitHook(HookB);
          AddExitHook(HookC);
          Halt(c.Code);
        },
        ::testing::ExitedWithCode(c.ExitStatus), c.Output)
        << c.What;
  }
}

// Sent by another process, as a sysop or a system does.
void SendFromOutside(int signo) {
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    kill(parent, signo);
    _exit(0);
  }
  int status = 0;
  // Waiting for the sender makes sure the signal has been sent before the caller prints "after ".
  waitpid(child, &status, 0);
}

TEST(ProgramDeathTest, CaughtSignalsEndThroughTheHooksAtTheNextCheck) {
  for (int signo :
       {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ,
        SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGRTMIN, SIGRTMAX}) {
    // SIGTERM is 15, so the hook prints 143 and the status is 143.
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          AddExitHook(HookA);
          CheckSignals(); // nothing pending: goes on
          std::fprintf(stderr, "before ");
          SendFromOutside(signo);
          std::fprintf(stderr, "after ");
          CheckSignals();
          std::fprintf(stderr, "not reached");
          Halt(0);
        },
        ::testing::ExitedWithCode(128 + signo),
        "^before after A" + std::to_string(128 + signo) + "$")
        << signo;
  }
}

// With the read end closed, write raises SIGPIPE in this process; unlike one from outside, it must
// leave nothing pending for CheckSignals.
TEST(ProgramDeathTest, BrokenPipeIsAnErrorNotADeath) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        int fds[2];
        if (pipe(fds) != 0) Halt(1);
        close(fds[0]);
        bool epipe = write(fds[1], "x", 1) < 0 && errno == EPIPE;
        CheckSignals(); // the write's own SIGPIPE ends nothing
        Halt(epipe ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Under a limit of 4 bytes the first write stores 4 of its 8, and the next one fails with EFBIG.
TEST(ProgramDeathTest, FileTooLargeIsAnErrorNotAnEnd) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4;
        char name[] = "/tmp/vp-program-XXXXXX";
        int fd = mkstemp(name);
        unlink(name);
        if (fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) Halt(2);
        bool efbig = write(fd, "12345678", 8) == 4 && write(fd, "x", 1) < 0 && errno == EFBIG;
        CheckSignals();
        Halt(efbig ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace

// Program end and the signals that lead to it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

#include "platform/os/program.h"

namespace vp::program {

namespace {

constexpr int MaxHooks = 8;

struct ProgramState {
  Hook Hooks[MaxHooks] = {};
  bool Ran[MaxHooks] = {};
  int HookCount = 0;
  int Code = 0;
  bool RunError = false;
  bool Exiting = false;
  bool Ending = false;
  bool BySignal = false;
};

ProgramState State;
HaltHandler OnHalt = nullptr;
volatile std::sig_atomic_t PendingSignal = 0;
// A byte goes in at each caught signal, so that a wait that was about to
// sleep when it came wakes at once: the read end is one of its descriptors.
int WakePipe[2] = {-1, -1};
// The thread that waits and writes. A signal taken by another thread (of a
// host of ours) is passed on to it: a blocking write of the main thread
// ends only at a signal of its own.
pthread_t MainThread;
bool MainThreadKnown = false;

// A write that fails raises SIGPIPE or SIGXFSZ at ourselves; the write
// reports the error too, and that is where it is handled. Sent by anyone
// else they end the program like the rest.
void OnSignal(int signo, siginfo_t *info, void *) {
  if ((signo == SIGPIPE || signo == SIGXFSZ) && info && info->si_code == SI_USER &&
      info->si_pid == getpid())
    return;
  PendingSignal = signo;
  int saved = errno;
  if (WakePipe[1] >= 0) (void)!write(WakePipe[1], "", 1);
  if (MainThreadKnown && !pthread_equal(pthread_self(), MainThread))
    pthread_kill(MainThread, signo);
  errno = saved;
}

void Catch(int signo, bool keepExisting) {
  struct sigaction sa = {}, old = {};
  sa.sa_sigaction = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call returns EINTR, so the end comes soon.
  sa.sa_flags = SA_SIGINFO;
  if (keepExisting && sigaction(signo, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) return;
  sigaction(signo, &sa, nullptr);
}

// Every signal whose default is to end the program, save the faults
// (platform/screen/terminal) and the ones that cannot be caught.
constexpr int EndingSignals[] = {SIGQUIT, SIGTRAP, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGSTKFLT,
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

} // namespace

void AddExitHook(Hook hook) {
  if (State.HookCount == MaxHooks) {
    // A lost hook would leave a port or the terminal in a bad state.
    std::fputs("too many exit hooks\n", stderr);
    std::abort();
  }
  State.Hooks[State.HookCount] = hook;
  State.Ran[State.HookCount] = false;
  ++State.HookCount;
}

void SetHaltHandler(HaltHandler handler) {
  OnHalt = handler;
}

void Halt(int code) {
  if (OnHalt) OnHalt(code);
  State.Code = code;
  State.Ending = true;
  // A Halt from inside a hook lands here too: the hooks already started are
  // marked, so this loop simply carries on with the rest.
  for (int i = State.HookCount - 1; i >= 0; --i) {
    if (State.Ran[i]) continue;
    State.Ran[i] = true;
    State.Hooks[i]();
  }
  std::fflush(nullptr);
  if (State.Exiting) _exit(State.Code & 255); // Halt from an atexit handler
  State.Exiting = true;
  std::exit(State.Code & 255);
}

int ExitCode() {
  return State.Code;
}
void SetExitCode(int code) {
  State.Code = code;
}

bool EndingByRunError() {
  return State.RunError;
}
void MarkRunError() {
  State.RunError = true;
}

void InstallSignalHandlers() {
  MainThread = pthread_self();
  MainThreadKnown = true;
  if (WakePipe[0] < 0 && pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
    WakePipe[0] = WakePipe[1] = -1;
  for (int signo : {SIGTERM, SIGHUP, SIGINT})
    Catch(signo, false);
  // One ignored from the start (nohup, a background job) stays ignored; one
  // that a host of ours handles already (a fuzzer's timer) stays its own.
  for (int signo : EndingSignals)
    Catch(signo, true);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
    Catch(signo, true);
}

bool SignalPending() {
  return PendingSignal != 0;
}

bool Ending() {
  return State.Ending;
}

bool EndingBySignal() {
  return State.BySignal;
}

int SignalFd() {
  return WakePipe[0];
}

void CheckSignals() {
  int signo = PendingSignal;
  if (!signo) return;
  char drained[64];
  while (WakePipe[0] >= 0 && read(WakePipe[0], drained, sizeof drained) > 0) {
  }
  PendingSignal = 0;
  State.BySignal = true;
  Halt(128 + signo);
}

} // namespace vp::program

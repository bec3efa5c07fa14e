// Program end and the signals that lead to it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/program.h"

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
};

ProgramState State;
volatile std::sig_atomic_t PendingSignal = 0;

void OnSignal(int signo) {
  PendingSignal = signo;
}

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

void Halt(int code) {
  State.Code = code;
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
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call returns EINTR, so the end comes soon.
  sa.sa_flags = 0;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void CheckSignals() {
  int signo = PendingSignal;
  if (!signo) return;
  PendingSignal = 0;
  Halt(128 + signo);
}

} // namespace vp::program

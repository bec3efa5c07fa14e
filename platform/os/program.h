// Program end: the one way out of every program of the system.
//
// Every end, normal or not, passes Halt: the exit code is set, the installed
// end-of-program hooks run once each (newest first) and see that code, then
// the process exits. Every signal whose default is to end the program ends
// it through Halt too, at the next point where the program waits
// (CheckSignals).
#ifndef VERIPORT_PLATFORM_PROGRAM_H
#define VERIPORT_PLATFORM_PROGRAM_H

namespace vp::program {

using Hook = void (*)();

// What a program of the system ends with by itself; a run-time error ends
// with its DOS error number instead, a signal with 128 + its number.
enum ExitStatus : int {
  ExitNormal = 0,
  ExitError = 1, // a foreseen stop, after its own message
};

// Adds a hook that runs once at program end. At most 8 hooks.
void AddExitHook(Hook hook);

// Ends the program with `code`. Never returns. A Halt called from inside a
// hook sets the new exit code and goes on with the remaining hooks.
[[noreturn]] void Halt(int code);

// Runs first in every Halt when set. One that throws takes the end over (a
// fuzzer ends one input so, and goes on with the next); one that returns
// lets the program end as usual.
using HaltHandler = void (*)(int code);
void SetHaltHandler(HaltHandler handler);

// The exit code the program is ending with; hooks may read and change it.
int ExitCode();
void SetExitCode(int code);

// True while the program ends because of a run-time error (RunError).
bool EndingByRunError();
void MarkRunError();

// Catches every signal whose default is to end the program (turned into
// Halt at the next CheckSignals); one that is ignored or handled already
// stays so, save SIGTERM, SIGHUP and SIGINT. SIGPIPE and SIGXFSZ that a
// failed write of our own raises are left to the write's error.
void InstallSignalHandlers();

// Ends the program (Halt with 128 + signal number) when one of the caught
// signals has arrived. Called wherever the program waits.
void CheckSignals();
// Readable once a caught signal has come (-1 before the handlers are
// installed): the waits sleep on it too.
int SignalFd();
// True when a caught signal waits for CheckSignals: a tool first finishes
// the record it is writing.
bool SignalPending();
// True from the first Halt on, while the hooks run.
bool Ending();
// True while the program ends because of a caught signal.
bool EndingBySignal();

} // namespace vp::program

#endif

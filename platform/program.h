// Program end: the one way out of every program of the system.
//
// Every end, normal or not, passes Halt: the exit code is set, the installed
// end-of-program hooks run once each (newest first) and see that code, then
// the process exits. SIGTERM, SIGHUP and SIGINT end the program through Halt
// too, at the next point where the program waits (CheckSignals).
#ifndef VERIPORT_PLATFORM_PROGRAM_H
#define VERIPORT_PLATFORM_PROGRAM_H

namespace vp::program {

using Hook = void (*)();

// Adds a hook that runs once at program end. At most 8 hooks.
void AddExitHook(Hook hook);

// Ends the program with `code`. Never returns. A Halt called from inside a
// hook sets the new exit code and goes on with the remaining hooks.
[[noreturn]] void Halt(int code);

// The exit code the program is ending with; hooks may read and change it.
int ExitCode();
void SetExitCode(int code);

// True while the program ends because of a run-time error (RunError).
bool EndingByRunError();
void MarkRunError();

// Catches SIGTERM, SIGHUP and SIGINT (turned into Halt at the next
// CheckSignals) and ignores SIGPIPE and SIGXFSZ, so that a failed write is
// reported as an error instead of killing the process.
void InstallSignalHandlers();

// Ends the program (Halt with 128 + signal number) when one of the caught
// signals has arrived. Called wherever the program waits.
void CheckSignals();

} // namespace vp::program

#endif

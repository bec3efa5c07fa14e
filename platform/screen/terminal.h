// The sysop's terminal: which one it is, its line settings, its size and
// the signals that concern it (internal to platform/).
//
// The terminal is the local screen and keyboard together. It is the
// device that VERIPORT_CONSOLE names, else standard output's terminal when
// the program has a controlling terminal, else there is none. Its
// descriptor is our own and non-blocking, so a terminal that stops reading
// never holds the program up.
#ifndef VERIPORT_PLATFORM_TERMINAL_H
#define VERIPORT_PLATFORM_TERMINAL_H

#include <cstddef>
#include <string_view>

namespace vp::terminal {

// Called before Open by a program whose standard output carries something
// else (a caller's line): then only VERIPORT_CONSOLE's device can be the
// sysop's terminal.
void NeverStdout();

// Chooses and opens the terminal, once, and puts it in raw mode. A
// VERIPORT_CONSOLE that cannot be opened gives one line on standard error
// and no terminal. Its settings come back at Close, before a stop and at a
// fatal fault. True when there is a terminal.
bool Open();
bool Present();
int Fd(); // -1 when there is none

// The settings as found, and raw mode again (around a stop).
void RawOff();
void RawOn();
// Settings back and the descriptor closed; the terminal is gone for good.
void Close();

// Columns and rows, when the terminal knows them.
bool Size(int &columns, int &rows);
// True when size changes arrive as SIGWINCH (it is our controlling
// terminal); other terminals must be asked now and then.
bool SignalsResize();

// Writes what the terminal takes now: the count taken, -1 when it failed
// for good (hung up, closed).
long WriteSome(const char *bytes, std::size_t n);

// Signals that arrived since the last look, each reported once.
// A stop from outside (SIGTSTP, SIGTTIN, SIGTTOU): its number, else 0.
int TakeStop();
bool TakeContinued();
bool TakeResized();
// Stops the program with `signo` now, the terminal's settings as found
// while stopped; raw mode again on return.
void StopNow(int signo);

} // namespace vp::terminal

#endif

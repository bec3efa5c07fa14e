// End-to-end driver: runs one of our programs under a pseudo-terminal and
// reads its screen back through libvterm, a real terminal emulator.
#ifndef VERIPORT_TESTS_SUPPORT_PTY_H
#define VERIPORT_TESTS_SUPPORT_PTY_H

#include <chrono>
#include <string>
#include <termios.h>
#include <vector>
#include <vterm.h>

#include "tests/support/files.h"
#include "tests/support/run.h"

namespace vpt {

struct RunOptions {
  std::string Program;           // e.g. BinPath("veriport")
  std::vector<std::string> Args; // after argv[0]
  std::string Cwd;               // working directory
  std::vector<std::string> Env;  // changes, as ChildEnvironment takes them
  int Columns = 80, Rows = 25;   // terminal size
  // RLIMIT_FSIZE of the program in bytes (-1: unlimited), with SIGXFSZ
  // ignored, so that a write past it fails with EFBIG as on a full disk.
  long long FileSizeLimit = -1;
  // Run as a shell with job control runs a command: in a process group of
  // its own that is the terminal's foreground group, so stop signals stop
  // it (an orphaned group is never stopped).
  bool JobControl = false;
};

// One running program on a pty, with the terminal it draws on.
struct PtyProgram;

PtyProgram *Start(const RunOptions &opts);
// Sends bytes as if typed on the sysop's keyboard.
void Type(PtyProgram *p, const std::string &bytes);
// Reads what the program printed so far into the emulated terminal.
void Pump(PtyProgram *p, std::chrono::milliseconds wait = std::chrono::milliseconds(50));
// Pumps until `text` is on the emulated screen (or the time is up).
bool WaitForText(PtyProgram *p, const std::string &text,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Pumps until the program has ended; its exit code, or -1 on time-out,
// 128+signal when a signal ended it.
int WaitExit(PtyProgram *p, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// Waits for the end without reading the terminal (one that stopped
// reading); the exit code as WaitExit gives it, -1 on time-out.
int WaitExitUnread(PtyProgram *p, std::chrono::milliseconds timeout);
// The signal goes to the program itself, under JobControl too.
void Kill(PtyProgram *p, int signal);
int Pid(PtyProgram *p);
// Changes the terminal's size as a terminal window does (SIGWINCH).
void Resize(PtyProgram *p, int columns, int rows);
// A terminal with no program on it: a program started apart opens
// `slaveName` (VERIPORT_CONSOLE); Pump, Type and the screen work as usual.
PtyProgram *OpenTerminal(int columns, int rows, std::string &slaveName);
// The master end of the pty: the line settings of the program's terminal
// are read through it, and a test may hang the terminal up through it.
int MasterFd(PtyProgram *p);
// Everything the program wrote to the terminal, raw.
const std::string &RawOutput(PtyProgram *p);
void Stop(PtyProgram *p); // kills if still running, frees

// The emulated screen, 1-based positions.
std::string Row(PtyProgram *p, int row); // UTF-8, trailing blanks kept
std::string ScreenText(PtyProgram *p);   // all rows joined with '\n'
struct CellInfo {
  std::string Glyph; // UTF-8
  int Fg;            // PC colour number 0-15 (bold/bright folded in), -1 default
  int Bg;            // 0-7, -1 default
  bool Blink;
};
CellInfo Cell(PtyProgram *p, int col, int row);
// A terminal's colour as a PC colour number (bold folded into a
// foreground); -1 for the terminal's default colour, -2 for one a PC cannot
// show (256-colour index or RGB), so that neither passes for a PC colour.
int PcColour(const VTermColor &c, bool isFg, bool bold);
void CursorPos(PtyProgram *p, int &col, int &row);

// The master end of a new pty for a program to open the slave of as its
// COM port: non-blocking, and close-on-exec, for a program holding the
// master too would never see the line hang up. Checks every step.
int OpenLineMaster(std::string &slaveName);

// The line settings of a terminal nobody has touched: what a program must
// leave behind.
termios FreshPtySettings();
// The terminal is given back: line settings as before the start, the
// cursor shown, colours reset, and no drawing after that.
void ExpectTerminalRestored(PtyProgram *p);
// The line settings against the untouched ones (echo, canonical mode,
// signals, input and output flags, VMIN, VTIME).
bool CookedSettings(const termios &t);

// A fresh temporary directory (removed by the caller or left in /tmp).
std::string TempDir(const std::string &tag);
// PutFile (files.h), a failure of the test when it cannot.
void WriteFile(const std::string &path, const std::string &bytes);

} // namespace vpt

#endif

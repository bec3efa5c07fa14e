/*
 * Runs a program on a pseudo-terminal and feeds what it prints into a libvterm screen, so that a
 * test can type keys and look at single cells. Start or OpenTerminal creates the PtyProgram the
 * other calls share, and Stop frees it. Output moves only when the master is read: Pump does that
 * through ReadAvailable, which gives the same bytes to the raw log and to the emulator, and Type,
 * WaitForText and WaitExit are built on it. Screen queries read nothing themselves, so they show
 * the state as of the last read.
 */
#include "tests/support/pty.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include "tests/support/colours.h"

namespace vpt {

struct PtyProgram {
  // The direct child: the program itself, or the job-control leader that waits for it. It stays -1
  // for a terminal without a program.
  pid_t Pid = -1;
  int Master = -1;
  // True from the fork until the child is reaped. After that its pid may belong to another
  // process, so Kill and Stop check this before they signal.
  bool Running = false;
  bool Eof = false; // the slave side is closed and the master is drained
  // Stays -1 until Reap fills it in.
  int ExitCode = -1;
  // Looked up by ProgramPid and kept from then on.
  pid_t Job = -1; // the program under a job-control leader
  int Slave = -1; // held open for a terminal without a program
  VTerm *Term = nullptr;
  // Screen and State belong to Term and go away with it.
  VTermScreen *Screen = nullptr;
  VTermState *State = nullptr;
  // The emulator's size, kept equal to the pty's by AttachScreen and Resize; GetCell takes its
  // bounds from here.
  int Rows = 0, Columns = 0;
  std::string Raw;
};

namespace {

using Clock = std::chrono::steady_clock;

// The door never asks the terminal anything it needs answered, and an
// answer would arrive as typed keys; so whatever the emulator wants to send
// back is dropped.
void DropReply(const char *, size_t, void *) {}

// Appends one code point as UTF-8. U+2588 takes the three-byte branch: 0xE0 | 2, 0x80 | 0x16 and
// 0x80 | 0x08 give E2 96 88.
void AppendUtf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Glyph of one cell; the right half of a double-width glyph gives nothing.
std::string CellGlyph(const VTermScreenCell &cell) {
  // A cell nothing was written to counts as a blank, so that the text after it keeps its column.
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";
  std::string s;
  // A cell may hold a base character with combining marks; a zero ends the list unless the array
  // is full.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    AppendUtf8(s, cell.chars[i]);
  return s;
}

// Turns the 1-based position into libvterm's 0-based one: column 1, row 1 is {0, 0}. Outside the
// screen it returns false and leaves `cell` unset, so callers must test the result.
bool GetCell(PtyProgram *p, int col, int row, VTermScreenCell &cell) {
  if (col < 1 || col > p->Columns || row < 1 || row > p->Rows) return false;
  VTermPos pos{row - 1, col - 1};
  return vterm_screen_get_cell(p->Screen, pos, &cell) != 0;
}

// Reads what is there now, without waiting. Returns true when bytes came.
bool ReadAvailable(PtyProgram *p) {
  bool got = false;
  char buf[4096];
  // Reads on until the master has nothing more, which relies on O_NONBLOCK from AttachScreen; on a
  // blocking descriptor the last read would hang.
  for (;;) {
    ssize_t n = read(p->Master, buf, sizeof buf);
    if (n > 0) {
      p->Raw.append(buf, static_cast<size_t>(n));
      // The emulator keeps its parser state between calls, so an escape sequence cut in two by the
      // buffer's end is still understood.
      vterm_input_write(p->Term, buf, static_cast<size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
    // EIO (or 0): every slave descriptor is closed and nothing is left.
    p->Eof = true;
    return got;
  }
}

// Turns a wait status into the shell's numbering: exit(3) gives 3, death by SIGKILL gives 128 + 9
// = 137.
void Reap(PtyProgram *p, int status) {
  p->Running = false;
  if (WIFEXITED(status))
    p->ExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    p->ExitCode = 128 + WTERMSIG(status);
}

// Asks without blocking whether the child has ended, and reaps it if so. It is also true when no
// program was ever started, so WaitExit on an OpenTerminal terminal only drains and returns -1.
bool CheckExit(PtyProgram *p) {
  if (!p->Running) return true;
  int status = 0;
  pid_t r = waitpid(p->Pid, &status, WNOHANG);
  if (r == p->Pid) {
    Reap(p, status);
    return true;
  }
  return false;
}

// After the program ended: a descendant may still hold the terminal, so
// the drain stops once the line has been quiet for a while, not only at
// end of file.
void Drain(PtyProgram *p) {
  // The 100 ms of quiet below never comes if a descendant keeps printing; this limit ends the
  // drain in that case.
  auto deadline = Clock::now() + std::chrono::milliseconds(2000);
  while (!p->Eof && Clock::now() < deadline) {
    pollfd fd{p->Master, POLLIN, 0};
    int r = poll(&fd, 1, 100);
    if (r == 0) return;
    if (r < 0 && errno != EINTR) return;
    ReadAvailable(p);
  }
}

// The emulated terminal on the master end, which is read without waiting.
void AttachScreen(PtyProgram *p, int columns, int rows) {
  p->Rows = rows;
  p->Columns = columns;
  fcntl(p->Master, F_SETFL, fcntl(p->Master, F_GETFL) | O_NONBLOCK);
  p->Term = vterm_new(rows, columns);
  vterm_set_utf8(p->Term, 1);
  vterm_output_set_callback(p->Term, DropReply, nullptr);
  p->Screen = vterm_obtain_screen(p->Term);
  p->State = vterm_obtain_state(p->Term);
  // The screen has to be reset once before its cells are used.
  vterm_screen_reset(p->Screen, 1);
}

} // namespace

PtyProgram *Start(const RunOptions &opts) {
  // TERM is ours; a COLUMNS or LINES from the test's own shell would
  // contradict the pty's size.
  std::vector<std::string> env = {"TERM=xterm", "COLUMNS", "LINES"};
  // The test's changes come after ours and ChildEnvironment applies them in order, so a TERM given
  // in opts.Env wins.
  env.insert(env.end(), opts.Env.begin(), opts.Env.end());
  // Built before the fork, so that the child has no memory to allocate before it calls execve.
  ExecImage image(opts.Program, opts.Args, env);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(opts.Rows);
  ws.ws_col = static_cast<unsigned short>(opts.Columns);
  int master = -1;
  // The child becomes a session leader with the slave as its controlling terminal and as
  // descriptors 0, 1 and 2, so its error messages below land on the emulated screen.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    // Setup failures have exit codes of their own: 126 for the directory, 125 for the size limit,
    // 127 from Exec.
    if (!opts.Cwd.empty() && chdir(opts.Cwd.c_str()) != 0) {
      const char msg[] = "pty child: chdir failed\r\n";
      (void)!write(2, msg, sizeof msg - 1);
      _exit(126);
    }
    if (opts.FileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN); // an ignored signal stays ignored across exec
      rlimit lim{static_cast<rlim_t>(opts.FileSizeLimit), static_cast<rlim_t>(opts.FileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
    }
    if (opts.JobControl) {
      // As a shell does: the job in its own foreground group, waited for
      // through its stops; its end is ours.
      signal(SIGTTOU, SIG_IGN);
      pid_t job = fork();
      if (job == 0) {
        // Job and leader both set the group and the foreground, because either may run first after
        // the fork. SIGTTOU must still be ignored here: tcsetpgrp from a background group would
        // otherwise stop the caller.
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        // An ignored signal would stay ignored across exec, so the program gets the default back.
        signal(SIGTTOU, SIG_DFL);
        image.Exec();
      }
      setpgid(job, job);
      tcsetpgrp(STDIN_FILENO, job);
      int status = 0;
      for (;;) {
        // WUNTRACED reports stops as well; the loop goes on waiting after one, so a stopped job
        // does not end the leader and with it the session.
        pid_t r = waitpid(job, &status, WUNTRACED);
        if (r < 0 && errno == EINTR) continue;
        if (r == job && WIFSTOPPED(status)) continue;
        break;
      }
      // A job killed by SIGTERM makes the leader exit with 143, the number Reap would give for a
      // direct child.
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    image.Exec();
  }

  auto *p = new PtyProgram;
  p->Pid = pid;
  p->Master = master;
  p->Running = true;
  AttachScreen(p, opts.Columns, opts.Rows);
  return p;
}

void Type(PtyProgram *p, const std::string &bytes) {
  size_t done = 0;
  // The limit covers the whole string, but it is looked at only when the terminal's input queue is
  // full.
  auto deadline = Clock::now() + std::chrono::milliseconds(5000);
  while (done < bytes.size()) {
    ssize_t n = write(p->Master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
      // The program is not reading; keep its output flowing so it can.
      Pump(p, std::chrono::milliseconds(10));
      continue;
    }
    ADD_FAILURE() << "typing into the pty failed after " << done << " of " << bytes.size()
                  << " bytes: " << std::strerror(errno);
    return;
  }
}

// Waits up to `wait` for the first bytes, then takes all that is there and returns at once, so a
// single call may see only part of a redraw.
void Pump(PtyProgram *p, std::chrono::milliseconds wait) {
  int ms = static_cast<int>(wait.count());
  if (p->Eof) {
    // At end of file poll on the master would return immediately, so the time is slept away
    // instead and loops around Pump do not spin.
    if (ms > 0) poll(nullptr, 0, ms);
    return;
  }
  pollfd fd{p->Master, POLLIN, 0};
  int r = poll(&fd, 1, ms);
  if (r > 0) ReadAvailable(p);
}

bool WaitForText(PtyProgram *p, const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The screen is looked at before the clock, so even a zero timeout gets one full check. The
    // text is matched against ScreenText, where rows keep their trailing blanks and are joined by
    // '\n'.
    Pump(p, std::chrono::milliseconds(0));
    if (ScreenText(p).find(text) != std::string::npos) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    Pump(p, std::min(left, std::chrono::milliseconds(50)));
  }
}

int WaitExit(PtyProgram *p, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!CheckExit(p)) {
    auto now = Clock::now();
    if (now >= deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Reading goes on during the wait: a program whose output fills the pty would block in write
    // and never end.
    Pump(p, std::min(left, std::chrono::milliseconds(20)));
  }
  // The last output can still sit in the pty after the program has been reaped.
  Drain(p);
  return p->ExitCode;
}

int WaitExitUnread(PtyProgram *p, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!CheckExit(p)) {
    if (Clock::now() >= deadline) return -1;
    poll(nullptr, 0, 10);
  }
  // Nothing is drained here, so RawOutput and the screen stay as the last Pump left them.
  return p->ExitCode;
}

namespace {

// Under a job-control leader the program is the terminal's foreground group.
pid_t ProgramPid(PtyProgram *p) {
  // Until the leader has handed over the terminal the foreground group is its own, equal to Pid;
  // nothing is stored then and the next call looks again. The job leads its group, so the group
  // number is also its pid.
  if (p->Job < 0) {
    pid_t fg = tcgetpgrp(p->Master);
    if (fg > 0 && fg != p->Pid) p->Job = fg;
  }
  return p->Job > 0 ? p->Job : p->Pid;
}

} // namespace

void Kill(PtyProgram *p, int signal) {
  if (p->Running) kill(ProgramPid(p), signal);
}

void Resize(PtyProgram *p, int columns, int rows) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(p->Master, TIOCSWINSZ, &ws) != 0) ADD_FAILURE() << "TIOCSWINSZ";
  // The emulator and the bounds must follow the pty, or the program's redraw for the new size
  // would be read with the old geometry.
  vterm_set_size(p->Term, rows, columns);
  p->Rows = rows;
  p->Columns = columns;
}

PtyProgram *OpenTerminal(int columns, int rows, std::string &slaveName) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return nullptr;
  }
  // Programs started later must not inherit either end: a stray copy of the master would keep the
  // line up after Stop has closed ours.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  slaveName = ttyname(slave);
  auto *p = new PtyProgram;
  p->Master = master;
  p->Slave = slave; // kept open, or the terminal hangs up between programs
  AttachScreen(p, columns, rows);
  return p;
}

int Pid(PtyProgram *p) {
  return p->Pid;
}

int MasterFd(PtyProgram *p) {
  return p->Master;
}

const std::string &RawOutput(PtyProgram *p) {
  return p->Raw;
}

void Stop(PtyProgram *p) {
  if (!p) return;
  if (p->Running) {
    // The job sits in a process group of its own and is a separate process, so a SIGKILL to the
    // leader does not reach it.
    if (p->Job > 0) kill(p->Job, SIGKILL);
    kill(p->Pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so a blocking wait is enough; it reaps the child and leaves no
    // zombie behind.
    while (waitpid(p->Pid, &status, 0) < 0 && errno == EINTR) {
    }
    p->Running = false;
  }
  if (p->Master >= 0) close(p->Master);
  if (p->Slave >= 0) close(p->Slave);
  if (p->Term) vterm_free(p->Term);
  delete p;
}

// The index into the result is not the column: glyphs beyond ASCII take several bytes, and the
// right half of a wide one takes none.
std::string Row(PtyProgram *p, int row) {
  std::string out;
  for (int col = 1; col <= p->Columns; ++col) {
    VTermScreenCell cell;
    if (GetCell(p, col, row, cell)) out += CellGlyph(cell);
  }
  return out;
}

std::string ScreenText(PtyProgram *p) {
  std::string out;
  for (int row = 1; row <= p->Rows; ++row) {
    if (row > 1) out += '\n';
    out += Row(p, row);
  }
  return out;
}

int PcColour(const VTermColor &c, bool isFg, bool bold) {
  if (isFg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&c)) return -2;
  int idx = c.indexed.idx;
  // Bold brightens a foreground only. Bold index 1 gives AnsiToPc[1] + 8, the same number as the
  // bright index 9 gives below.
  if (idx < 8) return AnsiToPc[idx] + (isFg && bold ? 8 : 0);
  if (idx < 16) return 8 + AnsiToPc[idx - 8];
  return -2;
}

CellInfo Cell(PtyProgram *p, int col, int row) {
  // What a position outside the screen returns: no glyph and default colours.
  CellInfo info{"", -1, -1, false};
  VTermScreenCell cell;
  if (!GetCell(p, col, row, cell)) return info;
  info.Glyph = CellGlyph(cell);
  info.Fg = PcColour(cell.fg, true, cell.attrs.bold);
  info.Bg = PcColour(cell.bg, false, false);
  info.Blink = cell.attrs.blink;
  return info;
}

void CursorPos(PtyProgram *p, int &col, int &row) {
  VTermPos pos;
  vterm_state_get_cursorpos(p->State, &pos);
  col = pos.col + 1;
  row = pos.row + 1;
}

int OpenLineMaster(std::string &slaveName) {
  // O_NOCTTY keeps the line from becoming the test's own controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(master, 0);
  // The slave cannot be opened until the master has been granted and unlocked.
  EXPECT_EQ(grantpt(master), 0);
  EXPECT_EQ(unlockpt(master), 0);
  slaveName = ptsname(master);
  return master;
}

termios FreshPtySettings() {
  int master = -1, slave = -1;
  termios t{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
    return t;
  }
  tcgetattr(slave, &t);
  close(slave);
  close(master);
  return t;
}

// Looks only at bytes already read, so the program's output must be drained first, as WaitExit
// does. The settings are read through the master, which on Linux reports those of the slave.
void ExpectTerminalRestored(PtyProgram *p) {
  termios want = FreshPtySettings(), got{};
  ASSERT_EQ(tcgetattr(MasterFd(p), &got), 0);
  EXPECT_EQ(got.c_lflag, want.c_lflag) << "echo, canonical mode and signals come back";
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_cc[VMIN], want.c_cc[VMIN]);
  EXPECT_EQ(got.c_cc[VTIME], want.c_cc[VTIME]);
  const std::string &raw = RawOutput(p);
  std::size_t shown = raw.rfind("\x1b[?25h");
  ASSERT_NE(shown, std::string::npos) << "the cursor is never shown";
  EXPECT_EQ(raw.rfind("\x1b[?25l"), std::string::npos) << "the cursor is left hidden";
  // Only line clearing may follow the cursor's return.
  std::size_t lastSgr = raw.rfind("\x1b[0");
  // The whole sequence is cut out, since ESC[0;1m also starts with a reset but sets bold again.
  // With no reset in the output, lastSgr is npos, this search finds nothing and the next assertion
  // ends the check.
  std::size_t sgrEnd = raw.find('m', lastSgr);
  ASSERT_NE(sgrEnd, std::string::npos);
  EXPECT_EQ(raw.substr(lastSgr, sgrEnd + 1 - lastSgr), "\x1b[0m") << "colours left set";
  EXPECT_EQ(raw.size(), shown + 6) << "drawing after the terminal was given back";
}

// Compares only the fields named here; control flags such as speed and character size may differ.
bool CookedSettings(const termios &t) {
  termios want = FreshPtySettings();
  return t.c_lflag == want.c_lflag && t.c_iflag == want.c_iflag && t.c_oflag == want.c_oflag &&
         t.c_cc[VMIN] == want.c_cc[VMIN] && t.c_cc[VTIME] == want.c_cc[VTIME];
}

std::string TempDir(const std::string &tag) {
  std::string tmpl = "/tmp/vp-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so tmpl is the directory's path
  // afterwards.
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return "";
  }
  return tmpl;
}

void WriteFile(const std::string &path, const std::string &bytes) {
  if (!PutFile(path, bytes)) ADD_FAILURE() << "cannot write " << path;
}

} // namespace vpt

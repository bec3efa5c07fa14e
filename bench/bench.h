// What the benchmarks share: clocks and medians, the rows of the result
// table, the generated display file, a BBS with one caller, the caller's end
// of COM2, and children whose CPU time and peak memory are read from /proc.
//
// Every benchmark prints its results as lines "ROW<TAB>figure<TAB>measured
// <TAB>baseline<TAB>ratio<TAB>target<TAB>PASS|FAIL"; scripts/bench.sh
// gathers them into one table. Other lines are details for the reader.
#ifndef VERIPORT_BENCH_BENCH_H
#define VERIPORT_BENCH_BENCH_H

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/bbs.h"
#include "tests/support/pty.h"
#include "tests/support/telnetpeer.h"

extern char **environ;

namespace bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string Format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// A time in the unit that keeps it readable.
inline std::string Time(double seconds) {
  if (seconds < 0) return Format("%.3g s", seconds);
  if (seconds < 1e-6) return Format("%.1f ns", seconds * 1e9);
  if (seconds < 1e-3) return Format("%.2f us", seconds * 1e6);
  if (seconds < 1) return Format("%.2f ms", seconds * 1e3);
  return Format("%.2f s", seconds);
}

inline void Row(const std::string &figure, const std::string &measured, const std::string &baseline,
                const std::string &ratio, const std::string &target, bool pass) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), baseline.c_str(),
              ratio.c_str(), target.c_str(), pass ? "PASS" : "FAIL");
  std::fflush(stdout);
}

// A figure shown beside the judged ones, with no target of its own.
inline void Info(const std::string &figure, const std::string &measured,
                 const std::string &baseline, const std::string &ratio) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t(none)\t-\n", figure.c_str(), measured.c_str(),
              baseline.c_str(), ratio.c_str());
  std::fflush(stdout);
}

inline void Note(const std::string &text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

// Every sample of a figure, so that the spread is visible beside the median.
inline std::string Samples(const std::vector<double> &v) {
  std::string out;
  for (double x : v) {
    if (!out.empty()) out += ' ';
    out += Time(x);
  }
  return out;
}

// ---- The display file ----

// A deterministic stream of ANSI art of `size` bytes: colours, absolute
// and relative cursor moves, saved positions, boxes in the line-drawing
// characters, shade blocks, text and line ends, with a screen clear now and
// then. It avoids Ctrl-Z (the end of a DOS text), 0x80-0x9F (C1 controls to
// a VT terminal, so libvterm would read them otherwise than the door) and
// the position report, which a caller's terminal would answer. It ends in
// the default colour on a clear screen, so what follows starts clean.
inline std::string AnsiArt(std::size_t size, std::uint32_t seed = 12345) {
  std::string out;
  out.reserve(size + 64);
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto csi = [&out](const std::string &body) { out += "\x1b[" + body; };
  const char boxTL = '\xDA', boxTR = '\xBF', boxBL = '\xC0', boxBR = '\xD9', boxH = '\xC4',
             boxV = '\xB3';
  const char shades[] = {'\xB0', '\xB1', '\xB2', '\xDB', '\xDC', '\xDF'};
  const char *words[] = {"Welcome", "to",    "the",  "board", "caller", "verify", "your", "account",
                         "today",   "SysOp", "Node", "1-900", "codes",  "|",      "--"};
  while (out.size() < size) {
    switch (next(10)) {
    case 0:
      csi(Format("0;%s3%u;4%um", next(2) ? "1;" : "", next(8), next(8)));
      break;
    case 1:
      csi(Format("3%um", next(8)));
      break;
    case 2: {
      std::uint32_t row = 1 + next(22), col = 1 + next(60), w = 4 + next(14), h = 2 + next(5);
      if (row + h > 23) h = 23 - row;
      csi(Format("%u;%uH", row, col));
      out += boxTL;
      out.append(w, boxH);
      out += boxTR;
      for (std::uint32_t i = 1; i < h; ++i) {
        csi(Format("%u;%uH", row + i, col));
        out += boxV;
        csi(Format("%uC", w));
        out += boxV;
      }
      csi(Format("%u;%uH", row + h, col));
      out += boxBL;
      out.append(w, boxH);
      out += boxBR;
      break;
    }
    case 3: {
      std::uint32_t n = 3 + next(30);
      for (std::uint32_t i = 0; i < n; ++i)
        out += shades[next(sizeof shades)];
      break;
    }
    case 4:
    case 5: {
      std::uint32_t n = 2 + next(8);
      for (std::uint32_t i = 0; i < n; ++i) {
        out += words[next(sizeof words / sizeof *words)];
        out += ' ';
      }
      break;
    }
    case 6:
      csi(Format("%u%c", 1 + next(5), "ABCD"[next(4)]));
      break;
    case 7:
      csi(next(2) ? "s" : "u");
      break;
    case 8:
      out += next(4) ? "\r\n" : "\x1b[K\r\n";
      break;
    case 9:
      if (next(40) == 0) csi("2J");
      break;
    }
  }
  out += "\x1b[0m\x1b[2J";
  return out;
}

// ---- The BBS ----

// A BBS whose caller JOHN SMITH is on record 1, called locally in ANSI or
// on COM2 at 38400 bit/s.
inline vpt::FixtureBbs CallerBbs(bool remote) {
  vpt::FixtureBbs bbs;
  vpt::FixtureUser u;
  u.UserName = "JOHN SMITH";
  u.RealName = "John Smith";
  u.Password = "SECRET";
  u.Phone = "555-123-4567";
  bbs.Users.push_back(u);
  bbs.Drop.Graphics = 1;
  if (remote) {
    bbs.Drop.Port = "COM2";
    bbs.Drop.Line = "38400 BAUD,N,8,1";
  }
  return bbs;
}

// A BBS in `dir` with `count` users after record 0, the caller JOHN SMITH
// in the last one; every user has a name, a real name and a phone number.
// USERS.DAT is written a record at a time: a million users are 1.5 GB.
inline void WriteManyUsers(const std::string &dir, int count) {
  vpt::FixtureBbs bbs = CallerBbs(false);
  vpt::FixtureUser caller = bbs.Users[0];
  bbs.Users.clear();
  vpt::WriteBbs(dir, bbs);
  std::ofstream users(dir + "/DATA/USERS.DAT", std::ios::binary | std::ios::app);
  for (int i = 1; i <= count; ++i) {
    vpt::FixtureUser u = caller;
    if (i < count) {
      u.UserName = Format("USER %05d", i);
      u.RealName = Format("User Number %05d", i);
      u.Password = "PW";
      u.Phone = Format("555-%03d-%04d", i / 10000, i % 10000);
    }
    users << vpt::Bytes(vpt::UserImage(u));
  }
}

inline void RemoveDir(const std::string &dir) {
  std::error_code ec;
  if (!dir.empty() && dir.rfind("/tmp/vp-", 0) == 0) std::filesystem::remove_all(dir, ec);
}

// ---- The caller's end of COM2 ----

struct CallerLine {
  int Master = -1;
  std::string Slave;
  std::string Tail;         // the last bytes received, for finding a text across reads
  std::size_t Received = 0; // bytes since the last Reset
};

inline bool OpenLine(CallerLine &l) {
  l.Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (l.Master < 0 || grantpt(l.Master) != 0 || unlockpt(l.Master) != 0) return false;
  l.Slave = ptsname(l.Master);
  return true;
}

inline void CloseLine(CallerLine &l) {
  if (l.Master >= 0) close(l.Master);
  l.Master = -1;
}

// Reads what is there within `wait`; true when `text` arrived (it is looked
// for in what came since the last call that found it).
inline bool ReadLine(CallerLine &l, int waitMs, const std::string &text = "") {
  pollfd p = {l.Master, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  static char buf[65536];
  bool found = false;
  for (;;) {
    ssize_t n = read(l.Master, buf, sizeof buf);
    if (n <= 0) break;
    l.Received += static_cast<std::size_t>(n);
    if (!text.empty()) {
      l.Tail.append(buf, static_cast<std::size_t>(n));
      if (l.Tail.find(text) != std::string::npos) {
        found = true;
        l.Tail.clear();
      } else if (l.Tail.size() > text.size()) {
        l.Tail.erase(0, l.Tail.size() - text.size());
      }
    }
  }
  return found;
}

inline void Send(CallerLine &l, const std::string &keys) {
  if (write(l.Master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    std::fprintf(stderr, "could not type on the caller's line\n");
}

// ---- The door under the harness ----

inline const std::string PausePrompt = "Press Any key to Continue.";
inline const std::string MenuPrompt = "(1-4,Q=Quit) :";

// The text ends just left of the cursor on the local screen.
inline bool AtPrompt(vpt::PtyProgram *p, const std::string &prompt) {
  int col = 0, row = 0;
  vpt::CursorPos(p, col, row);
  std::string before;
  for (int c = 1; c < col; ++c)
    before += vpt::Cell(p, c, row).Glyph;
  return before.size() >= prompt.size() &&
         before.compare(before.size() - prompt.size(), prompt.size(), prompt) == 0;
}

inline bool WaitPrompt(vpt::PtyProgram *p, const std::string &prompt, double timeout = 20) {
  auto t0 = Clock::now();
  while (SecondsSince(t0) < timeout) {
    vpt::Pump(p, 2ms);
    if (AtPrompt(p, prompt)) return true;
  }
  return false;
}

// Keeps reading the local screen on its own thread, so the door is never
// held up by a full pty while the main thread watches the caller's line.
struct LocalPump {
  std::atomic<bool> Stop{false};
  std::thread Worker;
  void Begin(vpt::PtyProgram *p) {
    Stop = false;
    Worker = std::thread([this, p] {
      while (!Stop)
        vpt::Pump(p, 5ms);
    });
  }
  void End() {
    Stop = true;
    if (Worker.joinable()) Worker.join();
  }
};

struct DoorRun {
  std::string Program = "veriport"; // in the build's bin directory
  std::string Dir;
  bool Remote = false;
  CallerLine Line;
  vpt::PtyProgram *P = nullptr;
  int DoorEnd = -1; // a telnet line: the door's end of the connection
};

// The caller of a telnet line on loopback: the door's offers (WILL ECHO,
// WILL SGA, WILL BINARY, DO BINARY) are all agreed to, as a client in
// binary mode does, so the door sends its bytes as they are.
inline bool OpenTelnetLine(DoorRun &d) {
  vpt::TcpPair pair = vpt::ConnectedPair();
  if (pair.Door < 0) return false;
  d.DoorEnd = pair.Door;
  d.Line.Master = pair.Caller;
  return true;
}

inline bool AgreeTelnet(CallerLine &l) {
  const unsigned char offers[] = {255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0};
  std::string got;
  auto t0 = Clock::now();
  while (got.size() < sizeof offers && SecondsSince(t0) < 10) {
    pollfd p = {l.Master, POLLIN, 0};
    char buf[64];
    ssize_t n = poll(&p, 1, 100) > 0 ? read(l.Master, buf, sizeof offers - got.size()) : 0;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  if (got != std::string(reinterpret_cast<const char *>(offers), sizeof offers)) return false;
  // DO ECHO, DO SGA, DO BINARY, WILL BINARY.
  const unsigned char agreed[] = {255, 253, 1, 255, 253, 3, 255, 253, 0, 255, 251, 0};
  Send(l, std::string(reinterpret_cast<const char *>(agreed), sizeof agreed));
  return true;
}

// Writes the BBS (and VPWELCOM.ANS when `welcome` is not empty) and starts
// the door there; `wrapper` runs it under another program (strace). A
// remote caller is on a pty, or with `telnet` on a telnet connection.
inline bool StartDoor(DoorRun &d, bool remote, const std::string &welcome,
                      const std::vector<std::string> &wrapper = {}, bool telnet = false) {
  d.Remote = remote;
  d.Dir = vpt::TempDir("bench");
  vpt::WriteBbs(d.Dir, CallerBbs(remote));
  if (!welcome.empty()) vpt::WriteFile(d.Dir + "/VPWELCOM.ANS", welcome);
  vpt::RunOptions o;
  o.Cwd = d.Dir;
  if (remote && telnet) {
    if (!OpenTelnetLine(d)) return false;
    o.Env = {"VERIPORT_COM2=telnet-fd:" + std::to_string(d.DoorEnd)};
  } else if (remote) {
    if (!OpenLine(d.Line)) return false;
    o.Env = {"VERIPORT_COM2=" + d.Line.Slave};
  }
  if (wrapper.empty()) {
    o.Program = vpt::BinPath(d.Program);
  } else {
    o.Program = wrapper[0];
    o.Args.assign(wrapper.begin() + 1, wrapper.end());
    o.Args.push_back(vpt::BinPath(d.Program));
  }
  d.P = vpt::Start(o);
  if (d.DoorEnd >= 0) {
    // The door has its copy; the BBS's would keep the call up.
    close(d.DoorEnd);
    d.DoorEnd = -1;
    if (d.P && !AgreeTelnet(d.Line)) return false;
  }
  return d.P != nullptr;
}

// Pumps both screens until the door sits at `prompt` on the local one.
inline bool WaitDoorPrompt(DoorRun &d, const std::string &prompt, double timeout = 20) {
  auto t0 = Clock::now();
  while (SecondsSince(t0) < timeout) {
    if (d.Remote) ReadLine(d.Line, 0);
    vpt::Pump(d.P, 2ms);
    if (AtPrompt(d.P, prompt)) return true;
  }
  return false;
}

// From the start to the main menu: the banner's pause is answered.
inline bool DoorToMenu(DoorRun &d) {
  if (!WaitDoorPrompt(d, PausePrompt)) return false;
  vpt::Pump(d.P, 50ms);
  vpt::Type(d.P, " ");
  return WaitDoorPrompt(d, MenuPrompt);
}

// Quits at the menu and cleans up; the door's exit code.
inline int EndDoor(DoorRun &d) {
  int code = -1;
  if (d.P) {
    vpt::Type(d.P, "q");
    auto t0 = Clock::now();
    while (SecondsSince(t0) < 10) {
      if (d.Remote) ReadLine(d.Line, 0);
      code = vpt::WaitExit(d.P, 20ms);
      if (code != -1) break;
    }
    vpt::Stop(d.P);
    d.P = nullptr;
  }
  CloseLine(d.Line);
  RemoveDir(d.Dir);
  return code;
}

// ---- Processes ----

// The argument vector of `cmd` for exec; it points into `cmd`.
inline std::vector<char *> Argv(std::vector<std::string> &cmd) {
  std::vector<char *> argv;
  for (auto &a : cmd)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts `cmd` with the file actions `fa` and frees them; its pid, or -1.
inline pid_t SpawnWith(std::vector<std::string> cmd, posix_spawn_file_actions_t &fa) {
  std::vector<char *> argv = Argv(cmd);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline void WaitPid(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct ToolRun {
  double Seconds = 0; // wall time
  double Cpu = 0;     // user and system time, as wait4 counts it
  int ExitCode = -1;
  long PeakKb = -1; // VmHWM at the program's exit
};

// Runs a program in `cwd` with standard input and error on /dev/null
// (`quiet`) or this process's own, standard output on `out` (-1: the
// same as the others), and reads its peak resident memory as it exits.
// ru_maxrss of a child would also count the pages of this process that
// the child held between fork and exec, so the peak is read from /proc at
// the exit stop of ptrace instead: the high-water mark of the program's
// own memory alone. The stops cost the tracer, not the child's CPU time.
inline ToolRun RunTool(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, bool quiet = true, int out = -1) {
  ToolRun r;
  std::vector<std::string> cmd{program};
  cmd.insert(cmd.end(), args.begin(), args.end());
  std::vector<char *> argv = Argv(cmd);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (quiet) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (out >= 0) dup2(out, 1);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  bool optionsSet = false;
  for (;;) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.Cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
      break;
    }
    if (!WIFSTOPPED(status)) continue;
    int sig = WSTOPSIG(status), forward = 0;
    if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
      r.PeakKb = vpt::StatusNumber(pid, "VmHWM");
    } else if (sig == SIGTRAP && !optionsSet) {
      // The stop after exec.
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
      optionsSet = true;
    } else {
      forward = sig;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(forward)));
  }
  r.Seconds = SecondsSince(t0);
  return r;
}

// Wall time of a program run with its output on /dev/null (posix_spawn, so
// this process's size does not slow the start).
inline double SpawnSeconds(const std::vector<std::string> &cmd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = SpawnWith(cmd, fa);
  if (pid < 0) return -1;
  WaitPid(pid);
  return SecondsSince(t0);
}

// Runs a program and returns what it printed on standard output.
inline std::string Capture(const std::vector<std::string> &cmd) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = SpawnWith(cmd, fa);
  close(fds[1]);
  std::string out;
  if (pid >= 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    WaitPid(pid);
  }
  close(fds[0]);
  return out;
}

// Where the programs measured and their readers run. Left to the
// scheduler, the kernel's copy of 1 MiB into a pty cost cat 0.9 ms in some
// runs and 2 to 4 ms in others, and the door's drawing of a file swung by
// a third, as they, their reader and other work on the machine moved
// between CPUs; ratios flipped with it. Every program measured (the door,
// cat, cat's loop, libvterm's parse) runs on one CPU and this process on
// another for the whole measurement, so both sides of a ratio pay for one
// placement.
struct Placement {
  cpu_set_t Original;
  int Reader = -1, Writer = -1;
};
inline Placement Place;

inline void PinTasks(int pid, const cpu_set_t &set) {
  std::string dir = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task";
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    sched_setaffinity(std::atoi(e.path().filename().c_str()), sizeof set, &set);
}

inline void PinTasks(int pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  PinTasks(pid, set);
}

// This process onto the CPU it runs on, the writers onto the next one it
// may use; false when it may use only one.
inline bool BeginPlacement() {
  if (sched_getaffinity(0, sizeof Place.Original, &Place.Original) != 0) return false;
  int here = sched_getcpu(), n = CPU_SETSIZE;
  for (int k = 1; k < n && Place.Writer < 0; ++k)
    if (CPU_ISSET((here + k) % n, &Place.Original)) Place.Writer = (here + k) % n;
  if (here < 0 || Place.Writer < 0 || Place.Writer == here) return false;
  Place.Reader = here;
  PinTasks(0, here);
  return true;
}

inline void EndPlacement() {
  PinTasks(0, Place.Original);
  Place.Reader = Place.Writer = -1;
}

} // namespace bench

#endif

// Figure 1: the door waiting at the main menu, local, on COM2 as a pty, on
// COM2 as an ip232 line, on COM2 as a serial device (a pty that the test
// shim gives modem lines, so its carrier is polled) and on standard input
// and output as two pipes (its sysop's screen the pty), eight doors of each
// kind side by side for 30 s: how often it wakes up (voluntary context
// switches, from /proc/<pid>/status), its CPU time over the wall time, and,
// with strace -c attached to one door of each kind and its reference, its
// system calls.
//
// Beside each door, on the same CPU, runs its reference: a loop that does
// the least a door of that kind must do while it waits for a key, one poll
// of its terminal, a signal pipe and a line of the same kind, for a second
// (a quarter of one on the serial device, with a carrier check each time).
// A wake-up here costs tens of microseconds, most of it the kernel's and
// the machine's (a timer, a switch, cold caches), and that part swings
// with the load on the CPU; the reference pays the same, so the ratio is
// what the door adds to it. Another loop that polls every 10 ms shows what
// a door waking at that pace costs on this machine.
#include "bench/bench.h"

#include <sstream>
#include <sys/stat.h>

#include "tests/support/ip232peer.h"

using namespace bench;

namespace {

constexpr int PerKind = 8;
// A door's second costs two or three times the others now and then; of
// 10 s a door held one such second or none, and the medians moved with it.
constexpr double IdleSeconds = 30;
constexpr double StraceSeconds = 10;

enum Kind { Local, Pty, Ip232, Serial, Pipes, Kinds };
const char *const KindNames[] = {"local", "COM2 pty", "COM2 ip232", "COM2 serial device",
                                 "stdio on two pipes"};
static_assert(sizeof KindNames / sizeof *KindNames == Kinds);

// Each a ratio to the kind's reference, above the most the kind measured
// and below the least a door waking twice as often measured, so that a door
// that wakes, spends or calls twice as much fails (the runs behind them:
// bench/README.md, figure 1).
struct Targets {
  double Wakes, Cpu, Calls;
};
constexpr Targets TargetsOf[] = {
    {1.5, 2.8, 3.0}, // local
    {1.5, 3.0, 6.0}, // COM2 pty
    {1.5, 3.2, 6.0}, // COM2 ip232
    {1.5, 2.5, 3.0}, // COM2 serial device
    {1.5, 3.0, 4.5}, // stdio on two pipes
};
static_assert(sizeof TargetsOf / sizeof *TargetsOf == Kinds);

// The serial device's carrier is looked at four times a second.
unsigned WakeMs(Kind k) {
  return k == Serial ? 250 : 1000;
}

const char *const SerialEnv[] = {"LD_PRELOAD=" VERIPORT_LINESHIM, "VPT_LINE_LOG=/dev/null",
                                 "VPT_LINE_CPS=1000000"};

struct Sample {
  double Cpu = 0;
  long Switches = 0;
};

Sample Read(int pid) {
  return {vpt::CpuSeconds(pid), vpt::StatusNumber(pid, "voluntary_ctxt_switches")};
}

// A door or a reference under watch, and what it spent.
struct Watched {
  Kind What = Local;
  int Cpu = -1; // where it runs, with its partner
  Sample Begin, End;
  double Wakes(double wall) const {
    return static_cast<double>(End.Switches - Begin.Switches) / wall;
  }
  double Share(double wall) const { return (End.Cpu - Begin.Cpu) / wall; }
};

struct Idle : Watched {
  DoorRun Door;
  vpt::Ip232Peer *Peer = nullptr;
  int In = -1, Out = -1; // the caller's ends of the door's standard input and output
};

struct Reference : Watched {
  vpt::PtyProgram *P = nullptr;
};

// The reference of `kind`: its terminal raw as the door keeps it, then one
// poll of the terminal, a signal pipe and the kind's line at a time, until
// a 'q' is typed.
int ReferenceLoop(Kind kind, int ms) {
  termios saved, raw;
  bool tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  int signals[2];
  if (pipe(signals) != 0) return 1;
  int line = -1, far = -1; // the line, and the end a caller would hold
  if (kind == Pty || kind == Serial) {
    far = posix_openpt(O_RDWR | O_NOCTTY);
    if (far < 0 || grantpt(far) != 0 || unlockpt(far) != 0) return 1;
    line = open(ptsname(far), O_RDWR | O_NOCTTY | O_NONBLOCK);
  } else if (kind == Ip232) {
    vpt::TcpPair pair = vpt::ConnectedPair();
    line = pair.Door;
    far = pair.Caller;
  } else if (kind == Pipes) {
    int p[2];
    if (pipe(p) != 0) return 1;
    line = p[0];
    far = p[1];
  }
  if (kind != Local && line < 0) return 1;
  pollfd fds[3] = {{0, POLLIN, 0}, {signals[0], POLLIN, 0}, {line, POLLIN, 0}};
  nfds_t n = line >= 0 ? 3 : 2;
  for (;;) {
    char c;
    if (poll(fds, n, ms) > 0 && (fds[0].revents & POLLIN) && read(0, &c, 1) == 1 && c == 'q') break;
    if (kind == Serial) {
      int bits = 0;
      ioctl(line, TIOCMGET, &bits);
    }
  }
  if (tty) tcsetattr(0, TCSANOW, &saved);
  if (far >= 0) close(far);
  return 0;
}

vpt::PtyProgram *StartReference(Kind kind, unsigned ms) {
  vpt::RunOptions o;
  o.Program = vpt::BinPath("bench_idle");
  o.Args = {"--reference", std::to_string(kind), std::to_string(ms)};
  if (kind == Serial) o.Env.assign(std::begin(SerialEnv), std::end(SerialEnv));
  return vpt::Start(o);
}

bool StartIdle(Idle &d) {
  if (d.What == Local || d.What == Pty)
    return StartDoor(d.Door, d.What == Pty, "") && DoorToMenu(d.Door);
  d.Door.Dir = vpt::TempDir("bench");
  vpt::WriteBbs(d.Door.Dir, CallerBbs(true));
  vpt::RunOptions o;
  o.Cwd = d.Door.Dir;
  if (d.What == Ip232) {
    d.Peer = vpt::StartPeer();
    o.Env = {"VERIPORT_COM2=" + vpt::PeerSetting(d.Peer)};
  } else if (d.What == Pipes) {
    // Two FIFOs, as pipes from the BBS would be; the pty is the console.
    std::string in = d.Door.Dir + "/in", out = d.Door.Dir + "/out";
    if (mkfifo(in.c_str(), 0600) != 0 || mkfifo(out.c_str(), 0600) != 0) return false;
    d.In = open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    d.Out = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    o.Env = {"VERIPORT_COM2=stdio", "VERIPORT_CONSOLE=/dev/tty"};
    o.Program = "/bin/sh";
    o.Args = {"-c", "exec \"$0\" <in >out", vpt::BinPath("veriport")};
    d.Door.P = vpt::Start(o);
    return d.In >= 0 && d.Out >= 0 && d.Door.P && DoorToMenu(d.Door);
  } else {
    d.Door.Remote = true;
    if (!OpenLine(d.Door.Line)) return false;
    o.Env = {"VERIPORT_COM2=" + d.Door.Line.Slave};
    o.Env.insert(o.Env.end(), std::begin(SerialEnv), std::end(SerialEnv));
  }
  o.Program = vpt::BinPath("veriport");
  d.Door.P = vpt::Start(o);
  return d.Door.P && DoorToMenu(d.Door);
}

// What the doors do while they are watched: the harness reads their
// screens and the caller's line.
void Watch(std::vector<Idle> &doors, double seconds) {
  auto t0 = Clock::now();
  while (SecondsSince(t0) < seconds)
    for (Idle &d : doors) {
      if (d.Door.Remote) ReadLine(d.Door.Line, 0);
      static char drained[65536];
      while (d.Out >= 0 && read(d.Out, drained, sizeof drained) > 0) {
      }
      vpt::Pump(d.Door.P, 10ms);
    }
}

// The calls in the total line of strace's table, or -1.
double TotalCalls(const std::string &table) {
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string name;
    double calls = -1;
    if (f >> name >> calls && name == "total") return calls;
  }
  return -1;
}

// System calls a second of each process, strace -c attached to all of
// them at once for `seconds`; strace's tables in `tables`.
std::vector<double> CallsPerSecond(std::vector<Idle> &doors, const std::vector<int> &pids,
                                   double seconds, std::vector<std::string> &tables) {
  std::string dir = vpt::TempDir("bench-idle");
  std::vector<pid_t> tracers;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    tracers.push_back(
        SpawnWith({"/usr/bin/strace", "-c", "-U", "name,calls,errors", "-o",
                   dir + "/" + std::to_string(i) + ".txt", "-p", std::to_string(pids[i])},
                  fa));
  }
  // Each counts from the moment it is seen attached until its detach.
  auto t0 = Clock::now();
  std::vector<Clock::time_point> from(pids.size());
  std::vector<bool> seen(pids.size(), false);
  for (bool all = false; !all && SecondsSince(t0) < 10;) {
    all = true;
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (!seen[i] && (tracers[i] < 0 || vpt::StatusNumber(pids[i], "TracerPid") > 0)) {
        seen[i] = true;
        from[i] = Clock::now();
      }
      all = all && seen[i];
    }
    if (!all) Watch(doors, 0.01);
  }
  Watch(doors, seconds);
  std::vector<double> rates;
  tables.clear();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (tracers[i] >= 0) {
      kill(tracers[i], SIGINT);
      WaitPid(tracers[i]);
    }
    double wall = SecondsSince(from[i]);
    tables.push_back(vpt::ReadFile(dir + "/" + std::to_string(i) + ".txt"));
    double calls = TotalCalls(tables.back());
    rates.push_back(calls < 0 || !seen[i] ? -1 : calls / wall);
  }
  RemoveDir(dir);
  return rates;
}

template <class T>
std::vector<double> Of(const std::vector<T> &all, Kind kind, double wall,
                       double (Watched::*figure)(double) const) {
  std::vector<double> v;
  for (const T &w : all)
    if (w.What == kind) v.push_back((w.*figure)(wall));
  return v;
}

std::string Each(const std::vector<double> &v, const char *fmt, double scale = 1) {
  std::string out;
  for (double x : v)
    out += Format(fmt, x * scale);
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--reference")
    return ReferenceLoop(static_cast<Kind>(std::atoi(argv[2])), std::atoi(argv[3]));

  // This process on one CPU; each door and its reference together on one
  // of the others, the pairs of a kind on different ones.
  cpu_set_t allowed;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.empty()) cpus.push_back(-1);
  PinTasks(0, cpus[0]);
  auto cpuOf = [&cpus](std::size_t i) {
    return cpus.size() == 1 ? cpus[0] : cpus[1 + i % (cpus.size() - 1)];
  };

  std::vector<Idle> doors(Kinds * PerKind);
  std::vector<Reference> refs(Kinds * PerKind);
  for (std::size_t i = 0; i < doors.size(); ++i) {
    Idle &d = doors[i];
    Reference &r = refs[i];
    d.What = r.What = static_cast<Kind>(i / PerKind);
    d.Cpu = r.Cpu = cpuOf(i);
    if (!StartIdle(d)) {
      std::fprintf(stderr, "door %zu (%s) did not reach the menu:\n%s\n", i, KindNames[d.What],
                   d.Door.P ? vpt::ScreenText(d.Door.P).c_str() : "");
      return 1;
    }
    r.P = StartReference(r.What, WakeMs(r.What));
    if (!r.P) {
      std::fprintf(stderr, "the reference of %s did not start\n", KindNames[r.What]);
      return 1;
    }
    PinTasks(vpt::Pid(d.Door.P), d.Cpu);
    PinTasks(vpt::Pid(r.P), r.Cpu);
  }
  Reference fast;
  fast.P = StartReference(Local, 10);
  // Settled at the menu: the menu's drawing is over.
  Watch(doors, 0.5);

  for (Idle &d : doors)
    d.Begin = Read(vpt::Pid(d.Door.P));
  for (Reference &r : refs)
    r.Begin = Read(vpt::Pid(r.P));
  fast.Begin = Read(vpt::Pid(fast.P));
  auto t0 = Clock::now();
  Watch(doors, IdleSeconds);
  for (Idle &d : doors)
    d.End = Read(vpt::Pid(d.Door.P));
  for (Reference &r : refs)
    r.End = Read(vpt::Pid(r.P));
  fast.End = Read(vpt::Pid(fast.P));
  double wall = SecondsSince(t0);

  Note(Format("a bare loop polling its terminal every 10 ms: %.2f wake-ups/s, %.4f%% CPU",
              fast.Wakes(wall), fast.Share(wall) * 100));
  for (int k = 0; k < Kinds; ++k) {
    Kind kind = static_cast<Kind>(k);
    std::vector<double> wakes = Of(doors, kind, wall, &Watched::Wakes),
                        shares = Of(doors, kind, wall, &Watched::Share),
                        refWakes = Of(refs, kind, wall, &Watched::Wakes),
                        refShares = Of(refs, kind, wall, &Watched::Share);
    double wake = Median(wakes), share = Median(shares), refWake = Median(refWakes),
           refShare = Median(refShares);
    Note(Format("%s in %.1f s, the doors: wake-ups/s%s, CPU us/s%s", KindNames[kind], wall,
                Each(wakes, " %.2f").c_str(), Each(shares, " %.1f", 1e6).c_str()));
    Note(Format("  their references: wake-ups/s%s, CPU us/s%s", Each(refWakes, " %.2f").c_str(),
                Each(refShares, " %.1f", 1e6).c_str()));
    Note(Format("  CPU a wake-up: door %.1f us, reference %.1f us",
                wake > 0 ? share / wake * 1e6 : 0, refWake > 0 ? refShare / refWake * 1e6 : 0));
    std::string ref = Format("%s poll", WakeMs(kind) == 1000 ? "1 s" : "250 ms");
    const Targets &t = TargetsOf[kind];
    double wakeRatio = refWake > 0 ? wake / refWake : 1e9;
    double cpuRatio = refShare > 0 ? share / refShare : 1e9;
    Row(Format("1 idle at menu, %s, wake-ups", KindNames[kind]), Format("%.2f/s", wake),
        Format("%.2f/s %s", refWake, ref.c_str()), Format("%.2fx", wakeRatio),
        Format("<= %.1fx", t.Wakes), wakeRatio <= t.Wakes);
    Row(Format("1 idle at menu, %s, CPU", KindNames[kind]), Format("%.4f %%", share * 100),
        Format("%.4f %% %s", refShare * 100, ref.c_str()), Format("%.2fx", cpuRatio),
        Format("<= %.1fx", t.Cpu), cpuRatio <= t.Cpu);
  }

  // One door of each kind and its reference.
  std::vector<int> traced;
  for (int k = 0; k < Kinds; ++k) {
    traced.push_back(vpt::Pid(doors[k * PerKind].Door.P));
    traced.push_back(vpt::Pid(refs[k * PerKind].P));
  }
  std::vector<std::string> tables;
  std::vector<double> calls = CallsPerSecond(doors, traced, StraceSeconds, tables);
  for (int k = 0; k < Kinds; ++k) {
    double door = calls[2 * k], ref = calls[2 * k + 1];
    if (door < 0 || ref <= 0) {
      std::fprintf(stderr, "strace gave no counts for %s\n", KindNames[k]);
      return 1;
    }
    for (int which = 0; which < 2; ++which) {
      Note(Format("%s, %s, strace -c for %.0f s:", KindNames[k], which ? "reference" : "door",
                  StraceSeconds));
      std::istringstream in(tables[2 * k + which]);
      std::string line;
      while (std::getline(in, line))
        Note("  " + line);
    }
    double callRatio = door / ref;
    Row(Format("1 idle at menu, %s, system calls", KindNames[k]), Format("%.1f/s", door),
        Format("%.1f/s %s poll", ref, WakeMs(static_cast<Kind>(k)) == 1000 ? "1 s" : "250 ms"),
        Format("%.1fx", callRatio), Format("<= %.1fx", TargetsOf[k].Calls),
        callRatio <= TargetsOf[k].Calls);
  }

  for (Reference &r : refs) {
    vpt::Type(r.P, "q");
    vpt::WaitExit(r.P, 2000ms);
    vpt::Stop(r.P);
  }
  vpt::Type(fast.P, "q");
  vpt::WaitExit(fast.P, 2000ms);
  vpt::Stop(fast.P);
  for (Idle &d : doors) {
    EndDoor(d.Door);
    vpt::StopPeer(d.Peer);
    if (d.In >= 0) close(d.In);
    if (d.Out >= 0) close(d.Out);
  }
  return 0;
}

// Figure 1: the door waiting at the main menu for 10 s, local, on COM2 as
// a pty, on COM2 as an ip232 line, on COM2 as a serial device (a pty
// that the test shim gives modem lines, so its carrier is polled) and on
// standard input and output as two pipes (its sysop's screen the pty), three
// doors of each kind side by side: how often it wakes up (voluntary context switches, from
// /proc/<pid>/status), its CPU time over the wall time, and, with strace -c
// attached to one door of each kind for a few seconds, its system calls.
// Beside them a bare loop that sleeps in poll on its terminal with a 1 s
// timeout: one wake-up a second, the least a minute-paced status bar and a
// key wait can be had for. Another that polls every 10 ms shows what a
// door waking at that pace costs on this machine.
#include "bench/bench.h"

#include <sstream>
#include <sys/stat.h>

#include "tests/support/ip232peer.h"

using namespace bench;

namespace {

constexpr int Runs = 3;
constexpr double IdleSeconds = 10;
constexpr double StraceSeconds = 5;
// Each target a ratio to the bare loop measured beside the doors, set
// below twice what the kind measured on this machine where the spread of
// the runs allows, so that a door that wakes or calls twice as much fails:
// wake-ups 1.00x (4.0x on the serial device, whose carrier is looked at
// four times a second), system calls 1.0 to 2.3x (8.3x). The CPU rows
// spread about twice over (1.1 to 2.5x local, 1.5 to 3.3x on a pty or
// ip232 line, 6 to 11.7x on the serial device, in eight whole runs: half a
// millisecond to two of CPU in 10 s), so their targets are widened to hold
// every run seen, and catch twice the CPU only from the middle of that
// spread up.
struct Targets {
  double Wakes, Cpu, Calls;
};
constexpr Targets TargetsOf[] = {
    {1.5, 3.0, 1.5}, // local
    {1.5, 4.0, 3.0}, // COM2 pty
    {1.5, 4.0, 3.5}, // COM2 ip232
    {6.0, 13, 12},   // COM2 serial device
};

enum Kind { Local, Pty, Ip232, Serial, Pipes, Kinds };
const char *const KindNames[Kinds] = {"local", "COM2 pty", "COM2 ip232", "COM2 serial device",
                                      "stdio on two pipes"};

struct Idle {
  Kind What = Local;
  DoorRun Door;
  vpt::Ip232Peer *Peer = nullptr;
  int In = -1, Out = -1; // the caller's ends of the door's standard input and output
  double Cpu0 = 0, Cpu1 = 0;
  long Switches0 = 0, Switches1 = 0;
};

long Switches(int pid) {
  return vpt::StatusNumber(pid, "voluntary_ctxt_switches");
}

// The bare loop: poll the terminal for `ms`, read it, again.
int Floor(int ms) {
  termios saved, raw;
  bool tty = tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
  }
  for (;;) {
    pollfd p = {0, POLLIN, 0};
    char c;
    if (poll(&p, 1, ms) > 0 && read(0, &c, 1) == 1 && c == 'q') break;
  }
  if (tty) tcsetattr(0, TCSANOW, &saved);
  return 0;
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
    o.Env = {"VERIPORT_COM2=" + d.Door.Line.Slave, "LD_PRELOAD=" VERIPORT_LINESHIM,
             "VPT_LINE_LOG=/dev/null", "VPT_LINE_CPS=1000000"};
  }
  o.Program = vpt::BinPath("veriport");
  d.Door.P = vpt::Start(o);
  return d.Door.P && DoorToMenu(d.Door);
}

// What the doors and the floors do while they are watched: the harness
// reads their screens and the caller's line.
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

// System calls a second of a process, strace -c attached for `seconds`.
double CallsPerSecond(std::vector<Idle> &doors, int pid, double seconds, std::string &table) {
  std::string dir = vpt::TempDir("bench-idle"), out = dir + "/strace.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = SpawnWith({"/usr/bin/strace", "-c", "-o", out, "-p", std::to_string(pid)}, fa);
  auto t0 = Clock::now();
  while (tracer >= 0 && vpt::StatusNumber(pid, "TracerPid") <= 0 && SecondsSince(t0) < 10)
    Watch(doors, 0.01);
  auto attached = Clock::now();
  Watch(doors, seconds);
  double wall = SecondsSince(attached);
  if (tracer >= 0) {
    kill(tracer, SIGINT);
    WaitPid(tracer);
  }
  table = vpt::ReadFile(out);
  RemoveDir(dir);
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;)
      w.push_back(x);
    // % time, seconds, [usecs/call,] calls, [errors,] total
    if (w.size() >= 4) return std::atof(w[w.size() >= 5 ? 3 : 2].c_str()) / wall;
  }
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--floor") return Floor(std::atoi(argv[2]));
  std::vector<Idle> doors(Kinds * Runs);
  for (int i = 0; i < Kinds * Runs; ++i) {
    Idle &d = doors[i];
    d.What = static_cast<Kind>(i / Runs);
    if (!StartIdle(d)) {
      std::fprintf(stderr, "door %d (%s) did not reach the menu:\n%s\n", i, KindNames[d.What],
                   d.Door.P ? vpt::ScreenText(d.Door.P).c_str() : "");
      return 1;
    }
  }
  const int floorMs[2] = {1000, 10};
  vpt::PtyProgram *floors[2];
  for (int i = 0; i < 2; ++i) {
    vpt::RunOptions o;
    o.Program = vpt::BinPath("bench_idle");
    o.Args = {"--floor", std::to_string(floorMs[i])};
    floors[i] = vpt::Start(o);
  }
  // Settled at the menu: the menu's drawing is over.
  Watch(doors, 0.5);

  double floorCpu0[2], floorCpu1[2];
  long floorSw0[2], floorSw1[2];
  for (int i = 0; i < 2; ++i) {
    floorCpu0[i] = vpt::CpuSeconds(vpt::Pid(floors[i]));
    floorSw0[i] = Switches(vpt::Pid(floors[i]));
  }
  for (Idle &d : doors) {
    d.Cpu0 = vpt::CpuSeconds(vpt::Pid(d.Door.P));
    d.Switches0 = Switches(vpt::Pid(d.Door.P));
  }
  auto t0 = Clock::now();
  Watch(doors, IdleSeconds);
  for (int i = 0; i < 2; ++i) {
    floorCpu1[i] = vpt::CpuSeconds(vpt::Pid(floors[i]));
    floorSw1[i] = Switches(vpt::Pid(floors[i]));
  }
  for (Idle &d : doors) {
    d.Cpu1 = vpt::CpuSeconds(vpt::Pid(d.Door.P));
    d.Switches1 = Switches(vpt::Pid(d.Door.P));
  }
  double wall = SecondsSince(t0);

  double floorWake[2], floorShare[2];
  for (int i = 0; i < 2; ++i) {
    floorWake[i] = static_cast<double>(floorSw1[i] - floorSw0[i]) / wall;
    floorShare[i] = (floorCpu1[i] - floorCpu0[i]) / wall;
    Note(Format("a bare loop polling its terminal every %d ms: %.2f wake-ups/s, %.4f%% CPU",
                floorMs[i], floorWake[i], floorShare[i] * 100));
  }
  for (int kind = 0; kind < Kinds; ++kind) {
    std::vector<double> wakes, shares;
    std::string each;
    for (const Idle &d : doors) {
      if (d.What != kind) continue;
      wakes.push_back(static_cast<double>(d.Switches1 - d.Switches0) / wall);
      shares.push_back((d.Cpu1 - d.Cpu0) / wall);
      each += Format(" %.2f/s %.4f%%", wakes.back(), shares.back() * 100);
    }
    double wake = Median(wakes), share = Median(shares);
    Note(Format("%s, each door in %.1f s: wake-ups and CPU share:%s", KindNames[kind], wall,
                each.c_str()));
    const Targets &t = TargetsOf[kind];
    double wakeRatio = wake / floorWake[0];
    double cpuRatio = floorShare[0] > 0 ? share / floorShare[0] : 1e9;
    Row(Format("1 idle at menu, %s, wake-ups", KindNames[kind]), Format("%.2f/s", wake),
        Format("%.2f/s bare poll 1 s", floorWake[0]), Format("%.2fx", wakeRatio),
        Format("<= %.1fx", t.Wakes), wakeRatio <= t.Wakes);
    Row(Format("1 idle at menu, %s, CPU", KindNames[kind]), Format("%.4f %%", share * 100),
        Format("%.4f %% bare poll 1 s", floorShare[0] * 100), Format("%.1fx", cpuRatio),
        Format("<= %.1fx", t.Cpu), cpuRatio <= t.Cpu);
  }
  for (int kind = 0; kind < Kinds; ++kind) {
    std::string table;
    double calls = CallsPerSecond(doors, vpt::Pid(doors[kind * Runs].Door.P), StraceSeconds, table);
    if (calls < 0) {
      std::fprintf(stderr, "strace gave no counts\n");
      return 1;
    }
    Note(Format("%s, strace -c for %.0f s:", KindNames[kind], StraceSeconds));
    std::istringstream in(table);
    std::string line;
    for (int n = 0; std::getline(in, line) && n < 10; ++n)
      Note("  " + line);
    double callRatio = calls / (2 * floorWake[0]);
    Row(Format("1 idle at menu, %s, system calls", KindNames[kind]), Format("%.1f/s", calls),
        Format("%.2f/s bare poll 1 s", 2 * floorWake[0]), Format("%.1fx", callRatio),
        Format("<= %.1fx", TargetsOf[kind].Calls), callRatio <= TargetsOf[kind].Calls);
  }
  for (int i = 0; i < 2; ++i) {
    vpt::Type(floors[i], "q");
    vpt::WaitExit(floors[i], 2000ms);
    vpt::Stop(floors[i]);
  }
  for (Idle &d : doors) {
    EndDoor(d.Door);
    vpt::StopPeer(d.Peer);
    if (d.In >= 0) close(d.In);
    if (d.Out >= 0) close(d.Out);
  }
  return 0;
}

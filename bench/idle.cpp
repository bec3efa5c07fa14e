// Figure 1: the door waiting at the main menu, local and on COM2, for 10 s:
// its CPU time over the wall time. The doors of both kinds wait side by
// side, so that they see the same machine, and beside them two bare loops
// that only poll the terminal (every 1 ms like the door's key wait, and
// every 50 ms): what waking up costs on this machine, whatever the door
// does when awake.
#include "bench/bench.h"

using namespace bench;

namespace {

constexpr int Runs = 3;
constexpr double IdleSeconds = 10;
constexpr double Target = 0.005;

struct Idle {
  DoorRun Door;
  double Cpu0 = 0, Cpu1 = 0;
  long Ticks0 = 0, Ticks1 = 0;
};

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
    poll(&p, 1, ms);
    char c;
    if (read(0, &c, 1) == 1 && c == 'q') break;
  }
  if (tty) tcsetattr(0, TCSANOW, &saved);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--floor") return Floor(std::atoi(argv[2]));
  std::vector<Idle> doors(2 * Runs);
  for (int i = 0; i < 2 * Runs; ++i) {
    Idle &d = doors[i];
    if (!StartDoor(d.Door, i >= Runs, "") || !DoorToMenu(d.Door)) {
      std::fprintf(stderr, "door %d did not reach the menu:\n%s\n", i,
                   d.Door.P ? vpt::ScreenText(d.Door.P).c_str() : "");
      return 1;
    }
  }
  const int floorMs[2] = {1, 50};
  vpt::PtyProgram *floors[2];
  for (int i = 0; i < 2; ++i) {
    vpt::RunOptions o;
    o.Program = vpt::BinPath("bench_idle");
    o.Args = {"--floor", std::to_string(floorMs[i])};
    floors[i] = vpt::Start(o);
  }
  // Settled at the menu: the menu's drawing is over.
  auto settle = Clock::now();
  while (SecondsSince(settle) < 0.5)
    for (Idle &d : doors) {
      if (d.Door.Remote) ReadLine(d.Door.Line, 0);
      vpt::Pump(d.Door.P, 5ms);
    }

  double floor0[2], floor1[2];
  for (int i = 0; i < 2; ++i)
    floor0[i] = CpuSeconds(vpt::Pid(floors[i]));
  for (Idle &d : doors) {
    d.Cpu0 = CpuSeconds(vpt::Pid(d.Door.P));
    d.Ticks0 = CpuTicks(vpt::Pid(d.Door.P));
  }
  auto t0 = Clock::now();
  while (SecondsSince(t0) < IdleSeconds)
    for (Idle &d : doors) {
      if (d.Door.Remote) ReadLine(d.Door.Line, 0);
      vpt::Pump(d.Door.P, 10ms);
    }
  for (int i = 0; i < 2; ++i)
    floor1[i] = CpuSeconds(vpt::Pid(floors[i]));
  for (Idle &d : doors) {
    d.Cpu1 = CpuSeconds(vpt::Pid(d.Door.P));
    d.Ticks1 = CpuTicks(vpt::Pid(d.Door.P));
  }
  double wall = SecondsSince(t0);

  for (int kind = 0; kind < 2; ++kind) {
    std::vector<double> shares;
    std::string each, ticks;
    for (int i = kind * Runs; i < (kind + 1) * Runs; ++i) {
      shares.push_back((doors[i].Cpu1 - doors[i].Cpu0) / wall);
      each += Format(" %.3f%%", shares.back() * 100);
      ticks += Format(" %ld", doors[i].Ticks1 - doors[i].Ticks0);
    }
    double m = Median(shares);
    std::string name = kind ? "1 idle at menu, remote (COM2 pty)" : "1 idle at menu, local";
    Note(Format("%s: CPU share of each door:%s; utime+stime ticks in %.1f s:%s", name.c_str(),
                each.c_str(), wall, ticks.c_str()));
    Row(name, Format("%.3f s CPU", m * wall), Format("%.2f s wall", wall),
        Format("%.3f %%", m * 100), "< 0.5 %", m < Target);
  }
  for (int i = 0; i < 2; ++i) {
    double share = (floor1[i] - floor0[i]) / wall;
    Note(Format("beside them, a bare loop polling the terminal every %d ms: %.3f%% CPU", floorMs[i],
                share * 100));
    vpt::Type(floors[i], "q");
    vpt::WaitExit(floors[i], 2000ms);
    vpt::Stop(floors[i]);
  }
  for (Idle &d : doors)
    EndDoor(d.Door);
  return 0;
}

// Figure 2: a 1 MiB ANSI display file shown in a local ANSI session, the
// door's screen on a pseudo-terminal that is read all the time, against
// libvterm parsing the same bytes into its screen (bench_vterm_parse).
// Both are CPU-bound, so both are measured in CPU time.
//
// The door's time is the CPU time it spends from the key that ends the
// banner's pause to the main menu's prompt on the screen, with VPWELCOM.ANS
// as the menu's screen, less the same with a file of nothing but the
// closing colour reset and clear (the built-in menu would print otherwise
// than a file).
#include "bench/bench.h"

using namespace bench;

namespace {

constexpr int Runs = 7;
constexpr double Target = 0.2;
constexpr std::size_t FileSize = 1 << 20;

// The door's CPU seconds from the key to the menu's prompt; -1 when it
// never came.
double MenuTime(const std::string &welcome) {
  DoorRun d;
  if (!StartDoor(d, false, welcome) || !WaitDoorPrompt(d, PausePrompt)) {
    EndDoor(d);
    return -1;
  }
  vpt::Pump(d.P, 50ms); // the door sits in its key wait
  int pid = vpt::Pid(d.P);
  double cpu0 = CpuSeconds(pid);
  vpt::Type(d.P, " ");
  bool ok = WaitPrompt(d.P, MenuPrompt, 60);
  double s = CpuSeconds(pid) - cpu0;
  EndDoor(d);
  return ok ? s : -1;
}

} // namespace

int main() {
  std::string art = AnsiArt(FileSize);
  std::string dir = vpt::TempDir("bench-render");
  std::string file = dir + "/VPWELCOM.ANS";
  vpt::WriteFile(file, art);

  std::vector<double> with, without, vterm;
  for (int i = 0; i < Runs; ++i) {
    with.push_back(MenuTime(art));
    without.push_back(MenuTime(AnsiArt(0)));
    std::string out = Capture({vpt::BinPath("bench_vterm_parse"), file});
    vterm.push_back(out.empty() ? -1 : std::atof(out.c_str()));
  }
  RemoveDir(dir);
  for (double v : with)
    if (v < 0) {
      std::fprintf(stderr, "the door did not reach its menu\n");
      return 1;
    }

  double door = Median(with) - Median(without);
  double lib = Median(vterm);
  Note(Format("display file: %zu bytes", art.size()));
  Note("door's CPU, key to menu prompt with the file: " + Samples(with));
  Note("door's CPU, key to menu prompt, 8-byte file:  " + Samples(without));
  Note("libvterm's CPU, parse of the file:            " + Samples(vterm));
  Note(Format("door: %.1f MB/s, libvterm: %.1f MB/s", art.size() / door / 1e6,
              art.size() / lib / 1e6));
  Row("2 local rendering, 1 MiB ANSI", Time(door) + " CPU", Time(lib) + " CPU libvterm",
      Format("%.2fx", door / lib), Format("<= %.2fx", Target), door <= Target * lib);
  return 0;
}

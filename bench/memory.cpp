// Figure 7: the door's peak resident memory over a whole session, local and
// on COM2: the 1 MiB ANSI display file as the main menu's screen, the help
// menu and one of its pages, the main menu again, quit. Beside it the peak
// of cat showing the same file, the floor of any program on this libc.
//
// The door runs under this program's --peak mode, which reads VmHWM at
// the door's exit stop (see RunTool) and writes it to a file.
#include "bench/bench.h"

using namespace bench;

namespace {

constexpr int Runs = 3;
constexpr std::size_t FileSize = 1 << 20;
// The door's peak against cat's: 2.0x on this machine, so a door that
// holds twice as much fails.
constexpr double Target = 3.0;
const std::string HelpPrompt = "Help Menu (1-3,Q=Quit) :";

// bench_memory --peak FILE PROGRAM ARGS...
int Peak(int argc, char **argv) {
  std::vector<std::string> args(argv + 4, argv + argc);
  ToolRun r = RunTool(argv[3], args, "", false);
  vpt::WriteFile(argv[2], Format("%ld\n", r.PeakKb));
  return r.ExitCode;
}

bool Answer(DoorRun &d, const std::string &prompt, const std::string &keys) {
  if (!WaitDoorPrompt(d, prompt, 60)) return false;
  vpt::Type(d.P, keys);
  return true;
}

// One session's peak in kB; -1 when it went otherwise than planned.
long SessionPeak(bool remote, const std::string &art) {
  std::string peakDir = vpt::TempDir("bench-peak");
  std::string peakFile = peakDir + "/peak";
  DoorRun d;
  bool ok = StartDoor(d, remote, art, {vpt::BinPath("bench_memory"), "--peak", peakFile});
  ok = ok && DoorToMenu(d) && Answer(d, MenuPrompt, "?") && Answer(d, HelpPrompt, "1") &&
       Answer(d, PausePrompt, " ") && Answer(d, HelpPrompt, "q") && WaitDoorPrompt(d, MenuPrompt);
  if (!ok && d.P) std::fprintf(stderr, "session stopped at:\n%s\n", vpt::ScreenText(d.P).c_str());
  int code = EndDoor(d);
  long kb = std::atol(vpt::ReadFile(peakFile).c_str());
  RemoveDir(peakDir);
  if (!ok || code != 0 || kb <= 0) {
    std::fprintf(stderr, "%s session: exit code %d, peak %ld kB\n", remote ? "remote" : "local",
                 code, kb);
    return -1;
  }
  return kb;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 3 && std::string(argv[1]) == "--peak") return Peak(argc, argv);
  std::string art = AnsiArt(FileSize);
  std::string dir = vpt::TempDir("bench-memory");
  vpt::WriteFile(dir + "/art.ans", art);
  std::vector<double> local, remote, cat;
  for (int i = 0; i < Runs; ++i) {
    long l = SessionPeak(false, art), r = SessionPeak(true, art);
    ToolRun c = RunTool("/bin/cat", {dir + "/art.ans"}, dir);
    if (l < 0 || r < 0 || c.PeakKb < 0) return 1;
    local.push_back(static_cast<double>(l));
    remote.push_back(static_cast<double>(r));
    cat.push_back(static_cast<double>(c.PeakKb));
  }
  RemoveDir(dir);
  auto kb = [](const std::vector<double> &v) {
    std::string out;
    for (double x : v)
      out += Format(" %.0f", x);
    return out;
  };
  Note("peak kB, local sessions:" + kb(local) + "; remote sessions:" + kb(remote) +
       "; cat of the file:" + kb(cat));
  for (int k = 0; k < 2; ++k) {
    double peak = Median(k ? remote : local);
    Row(k ? "7 peak memory, remote session" : "7 peak memory, local session",
        Format("%.2f MiB", peak / 1024), Format("%.2f MiB cat", Median(cat) / 1024),
        Format("%.2fx", peak / Median(cat)), Format("<= %.1fx", Target),
        peak / Median(cat) <= Target);
  }
  return 0;
}

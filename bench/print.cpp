// Figure 3: 10 000 PrintLine calls of pipe-coded lines of 70 characters in
// a local ANSI session with page pausing off: the CPU time per character
// against libvterm reading the same lines (each pipe code as the colour
// sequence it stands for) into its screen, a terminal's work on the same
// text outside the door; beside it the same program built with the
// output's key checks compiled out (bench_print_nokeys). All by turns.
//
// Each run is a child of its own (the console starts once per process)
// whose terminal, keyboard and screen, is a pseudo-terminal that a thread
// reads all the time, as the sysop's terminal does. The time is the
// printing thread's own CPU time, so the reader thread and the machine's
// load stay out of it.
#include "bench/bench.h"

#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/session.h"

using namespace bench;

namespace {

constexpr int Runs = 9;
constexpr int Lines = 10000;
constexpr int VisibleChars = 70;
constexpr double LineCharSeconds = 260e-6; // 10 bits at 38400 bit/s
// The door measured 0.27 to 0.38x libvterm on this machine: twice that fails.
constexpr double Target = 0.5;

double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Lines of exactly 70 visible characters, coloured by pipe codes.
std::vector<std::string> TextLines() {
  const char *codes[] = {"|14", "|07", "|11", "|10", "|12", "|09", "|15", "|13"};
  const char *words = "the quick brown fox jumps over the lazy dog while the caller waits ";
  std::vector<std::string> out;
  for (int k = 0; k < 8; ++k) {
    std::string line;
    int visible = 0, w = k * 7;
    for (int part = 0; part < 5; ++part) {
      line += codes[(k + part) % 8];
      for (int i = 0; i < VisibleChars / 5; ++i, ++visible)
        line += words[(w++) % 67];
    }
    if (visible != VisibleChars) std::abort();
    out.push_back(line);
  }
  return out;
}

// The lines as a terminal receives them: each pipe code |NN (a PC colour)
// as its SGR sequence, each line ended by CR LF.
std::string AsAnsi(const std::vector<std::string> &lines) {
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string text;
  for (int i = 0; i < Lines; ++i) {
    const std::string &line = lines[static_cast<std::size_t>(i) % lines.size()];
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (line[k] == '|' && k + 2 < line.size()) {
        int colour = std::atoi(line.substr(k + 1, 2).c_str());
        text += Format("\x1b[%d;3%dm", colour >= 8 ? 1 : 0, ansi[colour % 8]);
        k += 2;
      } else {
        text += line[k];
      }
    }
    text += "\r\n";
  }
  return text;
}

int Child() {
  int report = dup(1);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(slave, TIOCSWINSZ, &ws);
  setenv("VERIPORT_CONSOLE", ptsname(master), 1);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) < 0) break;
    }
  });

  vp::console::Init();
  vp::Session.UserFlags = vp::FlagAnsi;
  vp::Session.LocalSession = true;
  vp::Session.PageLength = 24;
  vp::ResetOutput();
  vp::ResetAnsi();
  vp::console::SetAttr(vp::DefaultAttr);
  vp::console::SetWindow(1, 1, 80, 23);

  std::vector<std::string> lines = TextLines();
  double t0 = ThreadCpu();
  for (int i = 0; i < Lines; ++i)
    vp::PrintLine(lines[i % lines.size()]);
  vp::console::Flush();
  double s = ThreadCpu() - t0;

  // 1: the screen was drawn on the terminal and the keys read from it.
  bool real = vp::console::Mirrored() && vp::keyboard::Fd() >= 0;
  std::string out = Format("%.9f %d\n", s, real ? 1 : 0);
  if (write(report, out.data(), out.size()) < 0) return 1;
  vp::console::Restore();
  stop = true;
  reader.join();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "--child") return Child();

  // Both programs on the one CPU this process waits on, so that both sides
  // of the ratio meet the same CPU.
  if (!BeginPlacement()) {
    std::fprintf(stderr, "bench_print needs two CPUs\n");
    return 1;
  }
  PinTasks(0, Place.Writer);
  std::string dir = vpt::TempDir("bench-print"), file = dir + "/lines.ans";
  vpt::WriteFile(file, AsAnsi(TextLines()));
  std::string cpu = std::to_string(Place.Writer);
  std::vector<double> vterm;
  // [keys]: CPU seconds of each run, the two programs by turns.
  std::vector<double> runs[2];
  for (int i = 0; i < Runs; ++i) {
    std::string out =
        Capture({"/usr/bin/taskset", "-c", cpu, vpt::BinPath("bench_vterm_parse"), file});
    vterm.push_back(out.empty() ? -1 : std::atof(out.c_str()));
    if (vterm.back() <= 0) {
      std::fprintf(stderr, "bench_vterm_parse failed: [%s]\n", out.c_str());
      return 1;
    }
    for (int k = 1; k >= 0; --k) {
      std::string bin = vpt::BinPath(k ? "bench_print" : "bench_print_nokeys");
      std::string out = Capture({bin, "--child"});
      double s = 0;
      int on = -1;
      if (std::sscanf(out.c_str(), "%lf %d", &s, &on) != 2 || on != 1) {
        std::fprintf(stderr, "print child failed: [%s]\n", out.c_str());
        return 1;
      }
      runs[k].push_back(s);
    }
  }
  double chars = static_cast<double>(Lines) * VisibleChars;
  Note(Format("%d lines of %d characters, CPU time of the printing thread", Lines, VisibleChars));
  Note("key checks:    " + Samples(runs[1]));
  Note("no key checks: " + Samples(runs[0]));
  Note("libvterm:      " + Samples(vterm));
  RemoveDir(dir);
  double with = Median(runs[1]) / chars, without = Median(runs[0]) / chars;
  double lib = Median(vterm) / chars;
  Note(Format("%.4f %% of the 260 us a character takes at 38400 bit/s",
              with / LineCharSeconds * 100));
  Row("3 print path, terminal on a pty", Time(with) + "/char CPU", Time(lib) + "/char libvterm",
      Format("%.2fx", with / lib), Format("<= %.2fx", Target), with / lib <= Target);
  Info("3 print path against no key checks", Time(with) + "/char CPU",
       Time(without) + "/char no key checks", Format("%.2fx", with / without));
  return 0;
}

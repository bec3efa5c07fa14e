// Figure 3: 10 000 PrintLine calls of pipe-coded lines of 70 characters in
// a local ANSI session with page pausing off: the CPU time per character
// against the same program built with the output's key checks compiled
// out (bench_print_nokeys), run by turns.
//
// Each run is a child of its own (the console starts once per process)
// whose keyboard is a pseudo-terminal, as the door's is. With the mirror,
// its standard output is that terminal too and a thread reads the other
// end all the time; without, standard output is /dev/null, so the screen
// model is kept but never drawn. The time is the printing thread's own CPU
// time, so the reader thread and the machine's load stay out of it.
#include "bench/bench.h"

#include "platform/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/session.h"

using namespace bench;

namespace {

constexpr int Runs = 9;
constexpr int Lines = 10000;
constexpr int VisibleChars = 70;
constexpr double LineCharSeconds = 260e-6; // 10 bits at 38400 bit/s
constexpr double Target = 2.0;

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

int Child(bool mirror) {
  int report = dup(1);
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(slave, TIOCSWINSZ, &ws);
  dup2(slave, 0);
  if (mirror) {
    dup2(slave, 1);
  } else {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
  }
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

  std::string out = Format("%.9f %d\n", s, vp::console::Mirrored() ? 1 : 0);
  if (write(report, out.data(), out.size()) < 0) return 1;
  vp::console::Restore();
  stop = true;
  reader.join();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--child")
    return Child(std::string(argv[2]) == "mirror");

  // [mirror][keys]: CPU seconds of each run.
  std::vector<double> runs[2][2];
  for (int i = 0; i < Runs; ++i) {
    for (int m = 1; m >= 0; --m) {
      for (int k = 1; k >= 0; --k) {
        std::string bin = vpt::BinPath(k ? "bench_print" : "bench_print_nokeys");
        std::string out = Capture({bin, "--child", m ? "mirror" : "null"});
        double s = 0;
        int on = -1;
        if (std::sscanf(out.c_str(), "%lf %d", &s, &on) != 2 || on != m) {
          std::fprintf(stderr, "print child failed: [%s]\n", out.c_str());
          return 1;
        }
        runs[m][k].push_back(s);
      }
    }
  }
  double chars = static_cast<double>(Lines) * VisibleChars;
  Note(Format("%d lines of %d characters, CPU time of the printing thread", Lines, VisibleChars));
  for (int m = 1; m >= 0; --m) {
    const char *where = m ? "mirror" : "no mirror";
    Note(Format("%s, key checks:    %s", where, Samples(runs[m][1]).c_str()));
    Note(Format("%s, no key checks: %s", where, Samples(runs[m][0]).c_str()));
  }
  for (int m = 1; m >= 0; --m) {
    double with = Median(runs[m][1]) / chars, without = Median(runs[m][0]) / chars;
    Note(Format("%s: %.4f %% of the 260 us a character takes at 38400 bit/s",
                m ? "mirror" : "no mirror", with / LineCharSeconds * 100));
    Row(m ? "3 print path, mirror on a pty" : "3 print path, no mirror (/dev/null)",
        Time(with) + "/char CPU", Time(without) + "/char no key checks",
        Format("%.2fx", with / without), Format("<= %.2fx", Target), with / without <= Target);
  }
  return 0;
}

// Figure 3: 10 000 PrintLine calls of pipe-coded lines of 70 characters in
// a local ANSI session with page pausing off, in this process, per
// character against the 260 us a character takes on a 38400 bit/s line.
//
// Each run is a child of its own (the console starts once per process)
// whose keyboard is a pseudo-terminal, as the door's is. With the mirror,
// its standard output is that terminal too and a thread reads the other
// end all the time; without, standard output is /dev/null, so the screen
// model is kept but never drawn.
#include "bench/bench.h"

#include "platform/console.h"
#include "runtime/ansi.h"
#include "runtime/output.h"
#include "runtime/session.h"

using namespace bench;

namespace {

constexpr int Runs = 5;
constexpr int Lines = 10000;
constexpr int VisibleChars = 70;
constexpr double LineCharSeconds = 260e-6; // 10 bits at 38400 bit/s
constexpr double Target = 0.01;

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
  auto t0 = Clock::now();
  for (int i = 0; i < Lines; ++i)
    vp::PrintLine(lines[i % lines.size()]);
  vp::console::Flush();
  double s = SecondsSince(t0);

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

  std::vector<double> mirrored, unmirrored;
  for (int i = 0; i < Runs; ++i) {
    for (int m = 1; m >= 0; --m) {
      std::string out = Capture({vpt::BinPath("bench_print"), "--child", m ? "mirror" : "null"});
      double s = 0;
      int on = -1;
      if (std::sscanf(out.c_str(), "%lf %d", &s, &on) != 2 || on != m) {
        std::fprintf(stderr, "print child failed: [%s]\n", out.c_str());
        return 1;
      }
      (m ? mirrored : unmirrored).push_back(s);
    }
  }
  double chars = static_cast<double>(Lines) * VisibleChars;
  Note(Format("%d lines of %d characters; whole runs with the mirror: %s", Lines, VisibleChars,
              Samples(mirrored).c_str()));
  Note("whole runs without the mirror: " + Samples(unmirrored));
  for (int m = 1; m >= 0; --m) {
    double per = Median(m ? mirrored : unmirrored) / chars;
    Row(m ? "3 print path, mirror on a pty" : "3 print path, no mirror (/dev/null)",
        Time(per) + "/char", "260 us/char", Format("%.3f %%", per / LineCharSeconds * 100), "< 1 %",
        per / LineCharSeconds < Target);
  }
  return 0;
}

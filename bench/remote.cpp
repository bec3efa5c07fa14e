// Figure 4: the 1 MiB ANSI display file shown to a caller on COM2 at 38400
// bit/s, a pseudo-terminal whose other end is read as fast as it can be,
// and to a telnet caller (a TCP connection on loopback, BINARY agreed).
// Both are CPU-bound, so the door's CPU time is set against the CPU time
// of `cat` of the same file into such a pty, as wait4 counts it. Beside it,
// without a target: cat less its run of an empty file, and cat's own loop
// (read 128 KiB, write it all) on a thread of this process, the copy
// alone, whose time is mostly the kernel's. With strace: the size of each
// write to the line (offered and taken), and the door's system calls per
// write against cat's.
//
// The door's time runs from the caller's key that ends the banner's pause
// to the menu prompt reaching the caller, less the same with a display file
// of nothing but its closing colour reset and clear (the built-in menu
// would print otherwise than a file). The loop's runs from its first read
// to its last write.
#include "bench/bench.h"

#include <sstream>
#include <sys/resource.h>

using namespace bench;

namespace {

constexpr int Runs = 15;
constexpr std::size_t FileSize = 1 << 20;

struct Shown {
  double Seconds = -1; // wall time
  double Cpu = -1;     // CPU time of the door or of cat
  std::size_t Bytes = 0;
  double Switches = -1; // voluntary context switches: the times it slept
};

Shown DoorTime(const std::string &welcome, bool telnet = false) {
  Shown r;
  DoorRun d;
  if (!StartDoor(d, true, welcome, {}, telnet) || !WaitDoorPrompt(d, PausePrompt)) {
    EndDoor(d);
    return r;
  }
  // Until the caller has the prompt too and the door sits in its key wait.
  auto settle = Clock::now();
  while (SecondsSince(settle) < 0.05) {
    ReadLine(d.Line, 1);
    vpt::Pump(d.P, 0ms);
  }
  LocalPump local;
  local.Begin(d.P);
  d.Line.Received = 0;
  d.Line.Tail.clear();
  int pid = vpt::Pid(d.P);
  PinTasks(pid, Place.Writer);
  double cpu0 = vpt::CpuSeconds(pid);
  long sw0 = vpt::StatusNumber(pid, "voluntary_ctxt_switches");
  auto t0 = Clock::now();
  Send(d.Line, "\r");
  bool ok = false;
  while (!ok && SecondsSince(t0) < 60)
    ok = ReadLine(d.Line, 100, MenuPrompt);
  r.Seconds = ok ? SecondsSince(t0) : -1;
  r.Cpu = ok ? vpt::CpuSeconds(pid) - cpu0 : -1;
  r.Switches = static_cast<double>(vpt::StatusNumber(pid, "voluntary_ctxt_switches") - sw0);
  r.Bytes = d.Line.Received;
  local.End();
  EndDoor(d);
  return r;
}

// A fresh pty's slave, set raw as the door sets its port; -1 when none.
int RawSlave(CallerLine &l) {
  if (!OpenLine(l)) return -1;
  int slave = open(l.Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return -1;
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~HUPCL;
  tcsetattr(slave, TCSANOW, &t);
  return slave;
}

// A command's standard output into a fresh raw pty (or with `telnet` a
// TCP connection on loopback, as the door's telnet line is): from its
// start until every byte arrived and it ended, its CPU time from wait4.
Shown PipeTime(const std::vector<std::string> &cmd, std::size_t size, bool telnet = false) {
  Shown r;
  CallerLine l;
  int slave = -1;
  if (telnet) {
    vpt::TcpPair pair = vpt::ConnectedPair();
    slave = pair.Door;
    l.Master = pair.Caller;
  } else {
    slave = RawSlave(l);
  }
  if (slave < 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  auto t0 = Clock::now();
  pid_t pid = SpawnWith(cmd, fa);
  // Moved as soon as it runs: its start may still be on the reader's CPU.
  if (pid >= 0) PinTasks(pid, Place.Writer);
  if (pid >= 0) {
    bool ended = false;
    rusage ru{};
    while ((!ended || l.Received < size) && SecondsSince(t0) < 60) {
      ReadLine(l, 100, MenuPrompt);
      int status = 0;
      if (!ended && wait4(pid, &status, WNOHANG, &ru) == pid) ended = true;
    }
    if (ended && l.Received >= size) {
      r.Seconds = SecondsSince(t0);
      r.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
      r.Switches = static_cast<double>(ru.ru_nvcsw);
    }
    r.Bytes = l.Received;
  }
  close(slave);
  CloseLine(l);
  return r;
}

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// cat's own loop on a thread of this process: the file read 128 KiB at a
// time (cat's block here) and each block written whole to a fresh raw pty
// in blocking writes; the thread's CPU time from its first read to its
// last write. cat's start (exec, loader, its locale) costs 0.7-1.4 ms of
// CPU and swings by more than the copy's own cost, so subtracting an empty
// cat made the reference wobble; the loop does the same copy without it.
Shown CatLoop(const std::string &path, std::size_t size) {
  Shown r;
  CallerLine l;
  int slave = RawSlave(l);
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (slave < 0 || in < 0) {
    if (slave >= 0) close(slave);
    if (in >= 0) close(in);
    CloseLine(l);
    return r;
  }
  auto t0 = Clock::now();
  bool ok = true;
  double cpu = -1;
  long switches = 0;
  std::thread copier([&] {
    PinTasks(static_cast<int>(gettid()), Place.Writer);
    static char buf[128 * 1024];
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    double c0 = ThreadCpu();
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      for (ssize_t at = 0; ok && at < n;) {
        ssize_t w = write(slave, buf + at, static_cast<std::size_t>(n - at));
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        at += w;
      }
    }
    cpu = ThreadCpu() - c0;
    getrusage(RUSAGE_THREAD, &after);
    switches = after.ru_nvcsw - before.ru_nvcsw;
  });
  // Read as the door's runs are: asleep in poll until bytes come, then all
  // of them, looking for the menu prompt; so both writers are woken alike.
  while (l.Received < size && SecondsSince(t0) < 60)
    ReadLine(l, 100, MenuPrompt);
  copier.join();
  if (ok && l.Received >= size) {
    r.Seconds = SecondsSince(t0);
    r.Cpu = cpu;
    r.Switches = static_cast<double>(switches);
  }
  r.Bytes = l.Received;
  close(in);
  close(slave);
  CloseLine(l);
  return r;
}

struct Remote {
  bool Ok = false;
  double Door = 0;                      // the door's CPU less its run without the file
  double Cat = 0;                       // cat's, the file into the pty, as wait4 counts it
  double CatCopy = 0, Loop = 0;         // cat's less its run of an empty file; cat's loop's
  double TelnetDoor = 0, TelnetCat = 0; // the same two on a telnet line
};

// The door with the file and without, cat's loop, and cat itself of the file
// and of an empty one, turn about so that a busy moment hits every kind.
Remote MeasureRemote(const std::string &art, const std::string &file, const std::string &empty) {
  Remote r;
  if (!BeginPlacement()) {
    std::fprintf(stderr, "bench_remote needs two CPUs\n");
    return r;
  }
  const std::string bare = AnsiArt(0);
  std::vector<double> with, without, loop, cat, catEmpty, tnWith, tnWithout, tnCat;
  std::vector<double> wallWith, wallLoop, switchesWith, switchesLoop;
  std::size_t doorBytes = 0, loopBytes = 0;
  for (int i = 0; i < Runs; ++i) {
    Shown a = DoorTime(art), b = DoorTime(bare), c = CatLoop(file, art.size()),
          d = PipeTime({"/bin/cat", file}, art.size()), e = PipeTime({"/bin/cat", empty}, 0);
    Shown f = DoorTime(art, true), g = DoorTime(bare, true),
          h = PipeTime({"/bin/cat", file}, art.size(), true);
    if (a.Cpu < 0 || b.Cpu < 0 || c.Cpu < 0 || d.Cpu < 0 || e.Cpu < 0 || f.Cpu < 0 || g.Cpu < 0 ||
        h.Cpu < 0) {
      std::fprintf(stderr, "a remote run failed (%g %g %g %g %g %g %g %g)\n", a.Cpu, b.Cpu, c.Cpu,
                   d.Cpu, e.Cpu, f.Cpu, g.Cpu, h.Cpu);
      EndPlacement();
      return r;
    }
    tnWith.push_back(f.Cpu);
    tnWithout.push_back(g.Cpu);
    tnCat.push_back(h.Cpu);
    with.push_back(a.Cpu);
    without.push_back(b.Cpu);
    loop.push_back(c.Cpu);
    cat.push_back(d.Cpu);
    catEmpty.push_back(e.Cpu);
    wallWith.push_back(a.Seconds);
    wallLoop.push_back(c.Seconds);
    switchesWith.push_back(a.Switches);
    switchesLoop.push_back(c.Switches);
    doorBytes = a.Bytes;
    loopBytes = c.Bytes;
  }
  Note(Format("writers on CPU %d, the caller's end on CPU %d", Place.Writer, Place.Reader));
  EndPlacement();
  r.Ok = true;
  r.Door = Median(with) - Median(without);
  r.Loop = Median(loop);
  r.Cat = Median(cat);
  r.CatCopy = Median(cat) - Median(catEmpty);
  r.TelnetDoor = Median(tnWith) - Median(tnWithout);
  r.TelnetCat = Median(tnCat);
  Note("telnet: door's CPU with the file:  " + Samples(tnWith));
  Note("telnet: door's CPU, 8-byte file:   " + Samples(tnWithout));
  Note("telnet: cat of the file into a TCP connection: " + Samples(tnCat));
  Note(Format("display file: %zu bytes; the caller received %zu bytes from the door, %zu from "
              "cat's loop",
              art.size(), doorBytes, loopBytes));
  Note("door's CPU, key to menu prompt with the file: " + Samples(with));
  Note("door's CPU, key to menu prompt, 8-byte file:  " + Samples(without));
  Note("cat's loop, CPU of the copy into the pty:     " + Samples(loop));
  Note("cat itself, CPU of the file into the pty:     " + Samples(cat));
  Note("cat itself, CPU of an empty file:             " + Samples(catEmpty));
  Note(Format("cat itself less its empty run: %s (its loop: %s)",
              Time(Median(cat) - Median(catEmpty)).c_str(), Time(r.Loop).c_str()));
  auto counts = [](const std::vector<double> &v) {
    std::string out;
    for (double x : v)
      out += Format("%s%.0f", out.empty() ? "" : " ", x);
    return out;
  };
  Note("times asleep, door with the file: " + counts(switchesWith));
  Note("times asleep, cat's loop:         " + counts(switchesLoop));
  Note("wall times, door with the file: " + Samples(wallWith));
  Note("wall times, cat's loop:         " + Samples(wallLoop));
  return r;
}

// The "total" line of strace -c: its number of calls.
long StraceCalls(const std::string &report) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream f(line);
    std::string pct, secs, usecs, calls;
    f >> pct >> secs >> usecs >> calls;
    // Without a usecs/call column the calls are the third field.
    if (calls.empty() || !std::isdigit(static_cast<unsigned char>(calls[0]))) calls = usecs;
    return std::atol(calls.c_str());
  }
  return -1;
}

// The door's whole session to the menu and out, under `wrapper`.
bool WrappedSession(const std::string &welcome, const std::vector<std::string> &wrapper) {
  DoorRun d;
  bool ok = StartDoor(d, true, welcome, wrapper);
  if (ok) {
    ok = WaitDoorPrompt(d, PausePrompt, 60);
    Send(d.Line, "\r");
    LocalPump local;
    local.Begin(d.P);
    auto t0 = Clock::now();
    bool menu = false;
    while (ok && !menu && SecondsSince(t0) < 120)
      menu = ReadLine(d.Line, 100, MenuPrompt);
    local.End();
    ok = ok && menu;
    // A pause, so that the door's wait at the menu shows in the counts.
    vpt::Pump(d.P, 20ms);
  }
  EndDoor(d);
  return ok;
}

long TracerPid(int pid) {
  return vpt::StatusNumber(pid, "TracerPid");
}

// strace -c attached to the door only while it shows the file: from the
// key that ends the banner's pause until the menu prompt reached the
// caller. The waits before and after, whose number of calls depends only
// on how long the harness takes, stay out of the counts. Its report.
std::string ShowTraced(const std::string &welcome, const std::vector<std::string> &mode = {"-c"}) {
  DoorRun d;
  std::string dir = vpt::TempDir("bench-strace"), out = dir + "/strace.txt";
  bool ok = StartDoor(d, true, welcome) && WaitDoorPrompt(d, PausePrompt, 60);
  pid_t tracer = -1;
  if (ok) {
    int pid = vpt::Pid(d.P);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> cmd{"/usr/bin/strace"};
    cmd.insert(cmd.end(), mode.begin(), mode.end());
    cmd.insert(cmd.end(), {"-o", out, "-p", std::to_string(pid)});
    tracer = SpawnWith(cmd, fa);
    auto t0 = Clock::now();
    while (tracer >= 0 && TracerPid(pid) <= 0 && SecondsSince(t0) < 10) {
      ReadLine(d.Line, 0);
      vpt::Pump(d.P, 1ms);
    }
    ok = tracer >= 0 && TracerPid(pid) > 0;
  }
  if (ok) {
    LocalPump local;
    local.Begin(d.P);
    Send(d.Line, "\r");
    auto t0 = Clock::now();
    bool menu = false;
    while (!menu && SecondsSince(t0) < 120)
      menu = ReadLine(d.Line, 100, MenuPrompt);
    local.End();
    ok = menu;
  }
  if (tracer >= 0) {
    kill(tracer, SIGINT); // strace detaches and writes its table
    WaitPid(tracer);
  }
  EndDoor(d);
  std::string report = vpt::ReadFile(out);
  RemoveDir(dir);
  return ok ? report : "";
}

// The median over `runs` traced shows of the file of its number of calls.
long MedianCalls(const std::string &welcome, int runs, std::string &report) {
  std::vector<double> calls;
  for (int i = 0; i < runs; ++i) {
    report = ShowTraced(welcome);
    long n = StraceCalls(report);
    if (n < 0) return -1;
    calls.push_back(static_cast<double>(n));
  }
  return static_cast<long>(Median(calls));
}

} // namespace

// From a trace of write calls: the writes to the line (any descriptor but
// the terminal's), the bytes offered and the bytes taken.
struct Writes {
  long Calls = 0, Offered = 0, Taken = 0;
};

Writes LineWrites(const std::string &trace) {
  Writes w;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    int fd = -1;
    if (std::sscanf(line.c_str(), "write(%d,", &fd) != 1 || fd <= 2) continue;
    // write(5, ""..., 16384)    = 7424 (strace pads before the result)
    std::size_t close = line.rfind(')');
    std::size_t comma = line.rfind(", ", close);
    std::size_t equals = line.find('=', close == std::string::npos ? 0 : close);
    if (close == std::string::npos || comma == std::string::npos || equals == std::string::npos)
      continue;
    ++w.Calls;
    w.Offered += std::atol(line.c_str() + comma + 2);
    long taken = std::atol(line.c_str() + equals + 1);
    if (taken > 0) w.Taken += taken;
  }
  return w;
}

// The number of calls of one system call in a strace -c table; 0 when
// it is not in the table.
long StraceCallsOf(const std::string &report, const std::string &name) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::vector<std::string> w;
    for (std::string x; f >> x;)
      w.push_back(x);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (w.size() >= 5 && w.back() == name && std::isdigit(static_cast<unsigned char>(w[3][0])))
      return std::atol(w[3].c_str());
  }
  return 0;
}

int main(int argc, char **argv) {
  std::string art = AnsiArt(FileSize);
  const std::string bare = AnsiArt(0);
  // bench_remote --under CMD ARGS...: one session with the file under a
  // tool of one's choice (valgrind --tool=callgrind, strace -T), to look
  // into the time.
  if (argc > 2 && std::string(argv[1]) == "--under")
    return WrappedSession(art, std::vector<std::string>(argv + 2, argv + argc)) ? 0 : 1;
  std::string dir = vpt::TempDir("bench-remote");
  std::string file = dir + "/art.ans", empty = dir + "/empty.ans";
  vpt::WriteFile(file, art);
  vpt::WriteFile(empty, "");

  Remote shown = MeasureRemote(art, file, empty);
  if (!shown.Ok) return 1;
  Note(Format("door's CPU per character: %s, %.4f %% of the 260 us a character takes at 38400 "
              "bit/s",
              Time(shown.Door / static_cast<double>(art.size())).c_str(),
              shown.Door / static_cast<double>(art.size()) / 260e-6 * 100));
  Row("4 remote output, 1 MiB to COM2 pty", Time(shown.Door) + " CPU", Time(shown.Cat) + " CPU cat",
      Format("%.2fx", shown.Door / shown.Cat), "<= 2.00x", shown.Door / shown.Cat <= 2.0);
  Row("4 remote output, 1 MiB to a telnet caller", Time(shown.TelnetDoor) + " CPU",
      Time(shown.TelnetCat) + " CPU cat", Format("%.2fx", shown.TelnetDoor / shown.TelnetCat),
      "<= 2.00x", shown.TelnetDoor / shown.TelnetCat <= 2.0);
  // The same against the copy alone, without cat's start: what the door
  // spends beyond moving the bytes (drawing every one on the sysop's
  // screen, figure 2) shows here in full.
  Info("4 remote output against cat's copy alone", Time(shown.Door) + " CPU",
       Time(shown.Loop) + " CPU cat's loop", Format("%.2fx", shown.Door / shown.Loop));
  Info("4 remote output against cat less its start", Time(shown.Door) + " CPU",
       Time(shown.CatCopy) + " CPU cat - empty cat", Format("%.2fx", shown.Door / shown.CatCopy));

  // The system calls of showing the file less those of showing none,
  // against cat's of the file less cat's of an empty file.
  std::string report, empty8;
  long cWithout = MedianCalls(bare, 3, empty8);
  long writesWithout = StraceCallsOf(empty8, "write");
  long cWith = MedianCalls(art, 3, report);
  long writesWith = StraceCallsOf(report, "write");
  std::string catOut = dir + "/cat.strace", catEmptyOut = dir + "/catempty.strace";
  PipeTime({"/usr/bin/strace", "-c", "-o", catOut, "/bin/cat", file}, art.size());
  PipeTime({"/usr/bin/strace", "-c", "-o", catEmptyOut, "/bin/cat", empty}, 0);
  std::string catReport = vpt::ReadFile(catOut), catEmptyReport = vpt::ReadFile(catEmptyOut);
  long catCalls = StraceCalls(catReport) - StraceCalls(catEmptyReport);
  long catWrites = StraceCallsOf(catReport, "write") - StraceCallsOf(catEmptyReport, "write");
  if (cWith < 0 || cWithout < 0 || catCalls <= 0 || catWrites <= 0) {
    std::fprintf(stderr, "strace gave no counts\n");
    return 1;
  }
  Note(Format("strace -c while the %zu-byte file is shown: %ld calls, %ld writes (median of 3); "
              "with the 8-byte file: %ld calls, %ld writes; the last table:",
              art.size(), cWith, writesWith, cWithout, writesWithout));
  std::istringstream in(report);
  std::string line;
  for (int n = 0; std::getline(in, line) && n < 12; ++n)
    Note("  " + line);
  Note(Format("cat of the file under strace -c: %ld calls, %ld writes more than of an empty file",
              catCalls, catWrites));
  double kib = static_cast<double>(art.size()) / 1024;
  // Each write to the line: what the door offered and what the pty took.
  Writes w = LineWrites(ShowTraced(art, {"-e", "trace=write", "-e", "signal=none", "-s", "0"}));
  if (w.Calls == 0) {
    std::fprintf(stderr, "strace saw no writes to the line\n");
    return 1;
  }
  double offered = static_cast<double>(w.Offered) / static_cast<double>(w.Calls) / 1024;
  double taken = static_cast<double>(w.Taken) / static_cast<double>(w.Calls) / 1024;
  Note(Format("writes to the line while the file is shown: %ld, offering %.1f KiB and taking "
              "%.1f KiB each on average",
              w.Calls, offered, taken));
  Row("4 remote output, bytes offered per write", Format("%.1f KiB", offered),
      Format("%.1f KiB taken", taken), Format("%.2fx", offered / taken), ">= 16.0 KiB",
      offered >= 16);
  // How many writes there are depends on how fast the pty is read; what
  // each costs besides does not: a poll when the line is full, now and
  // then a read. A call per character or per key check would show here.
  long calls = cWith - cWithout;
  long writes = writesWith - writesWithout;
  double perWriteCalls = static_cast<double>(calls) / static_cast<double>(writes > 0 ? writes : 1);
  double catPerWrite = static_cast<double>(catCalls) / static_cast<double>(catWrites);
  Note(Format("system calls per KiB of the file: door %.3f, cat %.3f",
              static_cast<double>(calls) / kib, static_cast<double>(catCalls) / kib));
  Row("4 remote output, system calls per write", Format("%.2f", perWriteCalls),
      Format("%.2f cat", catPerWrite), Format("%.2fx", perWriteCalls / catPerWrite), "<= 3.00",
      perWriteCalls <= 3);
  RemoveDir(dir);
  return 0;
}

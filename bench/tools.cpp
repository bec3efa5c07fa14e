// Figure 6: the sysop tools, CPU time as wait4 counts it, side by side.
//
// Each tool at 0, 10^4, 10^5 and 10^6 records (codes for codeimp, users
// for PHONELST and NAMESYNC), the sizes by turns: the time per record at
// 10^6 against 10^5, the run on an empty input (the start) taken off both,
// shows the growth; the peak resident memory at 10^6 against cat's shows
// whether anything is held per record. Then each tool on a large BBS
// against `cat` of the same input into /dev/null, turn about (codeimp on
// 10^6 codes, PHONELST and NAMESYNC on 50 000 users), and the same run
// with its output on a terminal that is read all the time, against its
// run into /dev/null and cat showing the same bytes there. NAMESYNC runs
// on a file it converted before (every run after the first); beside it a
// run that converts, on a fresh copy each time, and what a run on a
// converted file writes.
#include <sys/stat.h>

#include "bench/bench.h"

using namespace bench;

namespace {

constexpr int Runs = 7;
constexpr int Sizes[] = {0, 10000, 100000, 1000000};
constexpr std::size_t Middle = 2, Largest = 3; // in Sizes
constexpr double GrowthTarget = 1.3;
// The peak at 10^6 records against cat's: 2.0x measured, so that twice
// the memory, or memory that grows with the records, fails.
constexpr double MemoryTarget = 3.0;
// A tool on a terminal against the sum of its run into /dev/null and cat
// showing the same bytes on that terminal: 0.9 to 1.4x measured.
constexpr double TerminalTarget = 1.6;
constexpr long UserSize = 1567;

struct Tool {
  const char *Name;
  void (*Prepare)(const std::string &dir, int records);
  std::vector<std::string> Args;
  // Undoes what a run leaves behind that would change the next run.
  void (*Reset)(const std::string &dir);
  // Empty when the run did its whole work.
  std::string (*Check)(const std::string &dir, int records);
  // The comparison with cat: its input, the size, the target, and why the
  // target is where it is.
  const char *CatInput;
  int CatRecords;
  double CatTarget;
};

void WriteCodes(const std::string &dir, int records) {
  std::filesystem::create_directories(dir);
  std::string text;
  for (int i = 0; i < records; ++i)
    text += Format("C%07d%s\r\n", i, i % 2 ? "25" : "10");
  vpt::WriteFile(dir + "/CODES.TXT", text);
}

void RemoveCodeFiles(const std::string &dir) {
  std::filesystem::remove(dir + "/10CODES.DAT");
  std::filesystem::remove(dir + "/25CODES.DAT");
}

std::uintmax_t SizeOf(const std::string &path) {
  std::error_code ec;
  std::uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

std::string CodesImported(const std::string &dir, int records) {
  std::uintmax_t tens = SizeOf(dir + "/10CODES.DAT"), twentyFives = SizeOf(dir + "/25CODES.DAT");
  std::uintmax_t want = static_cast<std::uintmax_t>(records / 2) * 12;
  if (tens == want && twentyFives == want) return "";
  return Format("code files of %ju and %ju bytes, not %ju", tens, twentyFives, want);
}

void NoReset(const std::string &) {}

std::string PhonesListed(const std::string &dir, int records) {
  std::uintmax_t size = SizeOf(dir + "/PHONES.TXT");
  // Every number is 12 characters and CR LF.
  std::uintmax_t want = static_cast<std::uintmax_t>(records) * 14;
  if (size == want) return "";
  return Format("PHONES.TXT of %ju bytes, not %ju", size, want);
}

// Bytes of the file at `at`, without reading a file of 1.5 GB whole.
std::string ReadAt(const std::string &path, long at, std::size_t n) {
  std::string out(n, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : pread(fd, out.data(), n, at);
  if (fd >= 0) close(fd);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

std::string NamesSynced(const std::string &dir, int records) {
  std::string path = dir + "/DATA/USERS.DAT";
  std::uintmax_t size = SizeOf(path);
  std::uintmax_t want = static_cast<std::uintmax_t>(records + 1) * UserSize;
  if (records == 0) return size == want ? "" : Format("USERS.DAT of %ju bytes", size);
  // The record before the caller's: its name is now its real name in capitals.
  std::string expected = Format("USER NUMBER %05d", records - 1);
  std::string name = ReadAt(path, static_cast<long>(records - 1) * UserSize + 1, expected.size());
  if (size == want && name == expected) return "";
  return Format("USERS.DAT of %ju bytes, not %ju; user name \"%s\"", size, want, name.c_str());
}

// The user file as it was before the first conversion.
void KeepUsers(const std::string &dir) {
  std::filesystem::copy_file(dir + "/DATA/USERS.DAT", dir + "/USERS.ORIG",
                             std::filesystem::copy_options::overwrite_existing);
}
void RestoreUsers(const std::string &dir) {
  std::filesystem::copy_file(dir + "/USERS.ORIG", dir + "/DATA/USERS.DAT",
                             std::filesystem::copy_options::overwrite_existing);
}

// Targets: each the goal for the figure, or tighter where the goal is more
// than twice what the tool measures, so that a tool twice as slow fails.
// Against cat: codeimp 6.5 to 9.4x (goal 15x, here 12x), PHONELST 5.4 to
// 7.8x (the goal, 10x), NAMESYNC on its converted file 1.5 to 2.3x (goal
// 10x, here 2.8x).
const Tool Tools[] = {
    {"codeimp", WriteCodes, {}, RemoveCodeFiles, CodesImported, "CODES.TXT", 1000000, 12},
    {"PHONELST",
     WriteManyUsers,
     {"PHONES.TXT"},
     NoReset,
     PhonesListed,
     "DATA/USERS.DAT",
     50000,
     10},
    {"NAMESYNC", WriteManyUsers, {}, NoReset, NamesSynced, "DATA/USERS.DAT", 50000, 2.8},
};

// A terminal whose reader takes everything at once, on another CPU than
// the programs measured; it keeps what it reads while asked to.
struct Terminal {
  int Master = -1, Slave = -1;
  std::atomic<bool> Stop{false}, Keep{false};
  std::atomic<long> Reads{0};
  std::string Kept; // written by the reader while Keep is set
  std::thread Reader;
  bool Open() {
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
    Slave = open(ptsname(Master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Slave < 0) return false;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ioctl(Slave, TIOCSWINSZ, &ws);
    Reader = std::thread([this] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(Place.Reader, &set);
      sched_setaffinity(0, sizeof set, &set); // this thread alone
      static char buf[65536];
      while (!Stop) {
        pollfd p = {Master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(Master, buf, sizeof buf);
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        if (n > 0 && Keep) Kept.append(buf, static_cast<std::size_t>(n));
        ++Reads;
      }
    });
    return true;
  }
  // What the terminal showed of one run, as the program wrote it (the
  // terminal's CR before each LF taken out again).
  std::string Taken() {
    for (long seen = -1; seen != Reads;) {
      seen = Reads;
      std::this_thread::sleep_for(50ms);
    }
    Keep = false;
    std::string out;
    for (std::size_t i = 0; i < Kept.size(); ++i)
      if (!(Kept[i] == '\r' && i + 1 < Kept.size() && Kept[i + 1] == '\n')) out += Kept[i];
    Kept.clear();
    return out;
  }
  ~Terminal() {
    Stop = true;
    if (Reader.joinable()) Reader.join();
    if (Slave >= 0) close(Slave);
    if (Master >= 0) close(Master);
  }
};

// One run of the tool; false (and why on stderr) when it did not do its work.
bool RunOnce(const Tool &t, const std::string &dir, int records, ToolRun &r, int out = -1) {
  t.Reset(dir);
  r = RunTool(vpt::BinPath(t.Name), t.Args, dir, true, out);
  std::string fault = r.ExitCode == 0 ? t.Check(dir, records) : Format("exit code %d", r.ExitCode);
  if (!fault.empty() || r.PeakKb < 0) {
    std::fprintf(stderr, "%s on %d records: %s (peak %ld kB)\n", t.Name, records, fault.c_str(),
                 r.PeakKb);
    return false;
  }
  return true;
}

std::string Dir(const std::string &root, const Tool &t, int records) {
  return root + "/" + t.Name + "-" + std::to_string(records);
}

bool Growth(const Tool &t, const std::string &root) {
  constexpr std::size_t N = sizeof Sizes / sizeof *Sizes;
  std::vector<double> cpu[N], peak[N];
  for (int size : Sizes)
    t.Prepare(Dir(root, t, size), size);
  ToolRun r;
  for (int i = 0; i <= Runs; ++i) // the first round only warms the page cache
    for (std::size_t k = 0; k < N; ++k) {
      if (!RunOnce(t, Dir(root, t, Sizes[k]), Sizes[k], r)) return false;
      if (i == 0) continue;
      cpu[k].push_back(r.Cpu);
      peak[k].push_back(static_cast<double>(r.PeakKb));
    }
  double start = Median(cpu[0]);
  double per[N] = {};
  for (std::size_t k = 0; k < N; ++k) {
    Note(Format("%s, %d records: %s", t.Name, Sizes[k], Samples(cpu[k]).c_str()));
    if (k > 0) per[k] = (Median(cpu[k]) - start) / Sizes[k];
  }
  Note(Format("%s per record less the start: %s at 10^4, %s at 10^5, %s at 10^6", t.Name,
              Time(per[1]).c_str(), Time(per[Middle]).c_str(), Time(per[Largest]).c_str()));
  Row(Format("6 %s CPU/record, 10^5 -> 10^6, start off", t.Name), Time(per[Largest]) + "/rec",
      Time(per[Middle]) + "/rec", Format("%.2fx", per[Largest] / per[Middle]),
      Format("<= %.2fx (linear)", GrowthTarget), per[Largest] / per[Middle] <= GrowthTarget);
  ToolRun c = RunTool("/bin/cat", {t.CatInput}, Dir(root, t, Sizes[Largest]));
  double kbSmall = Median(peak[1]), kbLarge = Median(peak[Largest]);
  auto kbCat = static_cast<double>(c.PeakKb);
  Note(Format("%s peak memory: %.0f kB at 10^4, %.0f kB at 10^6", t.Name, kbSmall, kbLarge));
  Row(Format("6 %s peak memory, 10^6 records", t.Name), Format("%.0f kB", kbLarge),
      Format("%.0f kB cat", kbCat), Format("%.2fx", kbLarge / kbCat),
      Format("<= %.1fx", MemoryTarget), c.ExitCode == 0 && kbLarge / kbCat <= MemoryTarget);
  return true;
}

bool AgainstCat(const Tool &t, const std::string &root, Terminal &term) {
  std::string dir = Dir(root, t, t.CatRecords);
  if (!std::filesystem::exists(dir)) t.Prepare(dir, t.CatRecords);
  // What the tool shows on a terminal, for cat to show on the same one.
  ToolRun r;
  term.Keep = true;
  if (!RunOnce(t, dir, t.CatRecords, r, term.Slave)) return false;
  vpt::WriteFile(root + "/screen.txt", term.Taken());
  std::vector<double> tool, cat, onTerminal, catOnTerminal;
  for (int i = 0; i <= Runs; ++i) {
    if (!RunOnce(t, dir, t.CatRecords, r)) return false;
    if (i > 0) tool.push_back(r.Cpu);
    ToolRun c = RunTool("/bin/cat", {t.CatInput}, dir);
    if (c.ExitCode != 0) {
      std::fprintf(stderr, "cat %s: exit code %d\n", t.CatInput, c.ExitCode);
      return false;
    }
    if (i > 0) cat.push_back(c.Cpu);
    if (!RunOnce(t, dir, t.CatRecords, r, term.Slave)) return false;
    if (i > 0) onTerminal.push_back(r.Cpu);
    c = RunTool("/bin/cat", {root + "/screen.txt"}, dir, true, term.Slave);
    if (i > 0) catOnTerminal.push_back(c.Cpu);
  }
  Note(Format("%s, %d records: %s", t.Name, t.CatRecords, Samples(tool).c_str()));
  Note(Format("cat %s: %s", t.CatInput, Samples(cat).c_str()));
  Note(Format("%s on a terminal: %s", t.Name, Samples(onTerminal).c_str()));
  Note(Format("cat of its screen (%ju bytes) on the terminal: %s", SizeOf(root + "/screen.txt"),
              Samples(catOnTerminal).c_str()));
  double ratio = Median(tool) / Median(cat);
  Row(Format("6 %s against cat, %d records", t.Name, t.CatRecords), Time(Median(tool)) + " CPU",
      Time(Median(cat)) + " CPU cat", Format("%.1fx", ratio), Format("<= %.1fx", t.CatTarget),
      ratio <= t.CatTarget);
  // The terminal's own cost for the bytes (the kernel's line discipline,
  // which cat pays for them as much) is the floor of what a terminal can
  // add to the run into /dev/null; the two against /dev/null alone stand
  // beside it.
  double parts = Median(tool) + Median(catOnTerminal);
  Row(Format("6 %s on a terminal, %d records", t.Name, t.CatRecords),
      Time(Median(onTerminal)) + " CPU", Time(parts) + " /dev/null + cat of screen",
      Format("%.2fx", Median(onTerminal) / parts), Format("<= %.1fx", TerminalTarget),
      Median(onTerminal) / parts <= TerminalTarget);
  Info(Format("6 %s on a terminal against /dev/null", t.Name), Time(Median(onTerminal)) + " CPU",
       Time(Median(tool)) + " CPU /dev/null", Format("%.2fx", Median(onTerminal) / Median(tool)));
  Info(Format("6 %s's screen, cat on the terminal", t.Name),
       Time(Median(catOnTerminal)) + " CPU cat", Time(Median(tool)) + " CPU /dev/null",
       Format("%.2fx", Median(catOnTerminal) / Median(tool)));
  return true;
}

struct timespec Modified(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// NAMESYNC converting a fresh copy each run, against cat; and what a run
// on the converted file changes.
bool Converting(const Tool &t, const std::string &root) {
  std::string dir = Dir(root, t, t.CatRecords) + "-fresh";
  t.Prepare(dir, t.CatRecords);
  KeepUsers(dir);
  std::vector<double> tool, cat;
  ToolRun r;
  for (int i = 0; i <= Runs; ++i) {
    RestoreUsers(dir);
    if (!RunOnce(t, dir, t.CatRecords, r)) return false;
    if (i > 0) tool.push_back(r.Cpu);
    ToolRun c = RunTool("/bin/cat", {t.CatInput}, dir);
    if (i > 0) cat.push_back(c.Cpu);
  }
  Note(Format("%s converting %d records: %s", t.Name, t.CatRecords, Samples(tool).c_str()));
  Note(Format("cat %s: %s", t.CatInput, Samples(cat).c_str()));
  double ratio = Median(tool) / Median(cat);
  // The goal: 3 records a lock, read, write and unlock (bench_namesynclock
  // holds that lock no longer than one record's) measure 8.2 to 9.0x cat
  // here, so the code twice as slow fails it too.
  constexpr double ConvertTarget = 10;
  Row(Format("6 %s converting, %d records", t.Name, t.CatRecords), Time(Median(tool)) + " CPU",
      Time(Median(cat)) + " CPU cat", Format("%.1fx", ratio), Format("<= %.0fx", ConvertTarget),
      ratio <= ConvertTarget);
  std::string users = dir + "/DATA/USERS.DAT";
  struct timespec before = Modified(users);
  std::string image = ReadAt(users, 0, static_cast<std::size_t>(SizeOf(users)));
  if (!RunOnce(t, dir, t.CatRecords, r)) return false;
  struct timespec after = Modified(users);
  bool untouched = before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec &&
                   ReadAt(users, 0, image.size()) == image;
  Row(Format("6 %s again on the converted file", t.Name), untouched ? "not written" : "written",
      Format("%d records converted before", t.CatRecords), "-", "not written", untouched);
  RemoveDir(dir);
  return true;
}

} // namespace

int main() {
  // Every tool and every cat runs on the one CPU this process waits on, so
  // both sides of each ratio meet the same CPU (some are much slower than
  // others while other work shares them); the terminal's reader on another.
  if (!BeginPlacement()) {
    std::fprintf(stderr, "bench_tools needs two CPUs\n");
    return 1;
  }
  PinTasks(0, Place.Writer);
  std::string root = vpt::TempDir("bench-tools");
  Terminal term;
  if (!term.Open()) {
    std::fprintf(stderr, "bench_tools: no terminal\n");
    return 1;
  }
  for (const Tool &t : Tools) {
    bool ok = Growth(t, root) && AgainstCat(t, root, term) &&
              (std::string(t.Name) != "NAMESYNC" || Converting(t, root));
    for (int size : Sizes)
      std::filesystem::remove_all(Dir(root, t, size));
    std::filesystem::remove_all(Dir(root, t, t.CatRecords));
    if (!ok) return 1;
  }
  RemoveDir(root);
  return 0;
}

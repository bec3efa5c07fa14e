// Figure 6: the sysop tools at two sizes ten times apart, side by side:
// codeimp on 10 000 and 100 000 codes, PHONELST and NAMESYNC on 2 000 and
// 20 000 users. The time per record at the larger size against the smaller
// shows the growth (linear keeps it flat), and the peak resident memory at
// both sizes shows whether anything is held per record.
//
// Then each tool on a large BBS against `cat` of the same input in the same
// run, turn about: codeimp on 1 000 000 codes against cat of CODES.TXT,
// PHONELST and NAMESYNC on 50 000 users against cat of USERS.DAT.
#include "bench/bench.h"

using namespace bench;

namespace {

constexpr int Runs = 5;
constexpr double GrowthTarget = 1.5;
constexpr double MemoryTarget = 1.1;

struct Tool {
  const char *Name;
  int Small, Large;
  void (*Prepare)(const std::string &dir, int records); // once a size
  std::vector<std::string> Args;
  // Undoes what a run leaves behind that would change the next run.
  void (*Reset)(const std::string &dir);
  // Empty when the run did its whole work.
  std::string (*Check)(const std::string &dir, int records);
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
  std::string out = vpt::ReadFile(dir + "/PHONES.TXT");
  long lines = std::count(out.begin(), out.end(), '\n');
  if (lines == records) return "";
  return Format("PHONES.TXT holds %ld lines, not %d", lines, records);
}

std::string NamesSynced(const std::string &dir, int records) {
  std::uintmax_t size = SizeOf(dir + "/DATA/USERS.DAT");
  std::uintmax_t want = static_cast<std::uintmax_t>(records + 1) * 1567;
  std::string users = vpt::ReadFile(dir + "/DATA/USERS.DAT");
  // The record before the caller's: its name is now its real name in capitals.
  std::string name = users.substr(static_cast<std::size_t>(records - 1) * 1567 + 1, 17);
  if (size == want && name == Format("USER NUMBER %05d", records - 1)) return "";
  return Format("USERS.DAT of %ju bytes, not %ju; user name \"%s\"", size, want, name.c_str());
}

const Tool Tools[] = {
    {"codeimp", 10000, 100000, WriteCodes, {}, RemoveCodeFiles, CodesImported},
    {"PHONELST", 2000, 20000, WriteManyUsers, {"PHONES.TXT"}, NoReset, PhonesListed},
    {"NAMESYNC", 2000, 20000, WriteManyUsers, {}, NoReset, NamesSynced},
};

struct AgainstCat {
  const char *Name;
  int Records;
  const char *Input; // what cat reads, in the tool's directory
  double Target;
  std::size_t Tool; // in Tools
};

const AgainstCat Large[] = {
    {"codeimp", 1000000, "CODES.TXT", 50, 0},
    {"PHONELST", 50000, "DATA/USERS.DAT", 60, 1},
    {"NAMESYNC", 50000, "DATA/USERS.DAT", 30, 2},
};

struct Sample {
  std::vector<double> Seconds;
  std::vector<double> PeakKb;
};

bool RunOnce(const Tool &t, const std::string &dir, int records, Sample &s) {
  t.Reset(dir);
  ToolRun r = RunTool(vpt::BinPath(t.Name), t.Args, dir);
  std::string fault = r.ExitCode == 0 ? t.Check(dir, records) : Format("exit code %d", r.ExitCode);
  if (!fault.empty() || r.PeakKb < 0) {
    std::fprintf(stderr, "%s on %d records: %s (peak %ld kB)\n", t.Name, records, fault.c_str(),
                 r.PeakKb);
    return false;
  }
  s.Seconds.push_back(r.Seconds);
  s.PeakKb.push_back(static_cast<double>(r.PeakKb));
  return true;
}

} // namespace

int main() {
  // Every tool and every cat runs on the one CPU this process waits on, so
  // both sides of each ratio meet the same CPU (some are much slower than
  // others while other work shares them).
  if (!BeginPlacement()) {
    std::fprintf(stderr, "bench_tools needs two CPUs\n");
    return 1;
  }
  PinTasks(0, Place.Writer);
  std::string root = vpt::TempDir("bench-tools");
  for (const Tool &t : Tools) {
    std::string small = root + "/" + t.Name + "-small", large = root + "/" + t.Name + "-large";
    t.Prepare(small, t.Small);
    t.Prepare(large, t.Large);
    Sample a, b, warm;
    if (!RunOnce(t, small, t.Small, warm) || !RunOnce(t, large, t.Large, warm)) return 1;
    for (int i = 0; i < Runs; ++i)
      if (!RunOnce(t, small, t.Small, a) || !RunOnce(t, large, t.Large, b)) return 1;
    double perSmall = Median(a.Seconds) / t.Small, perLarge = Median(b.Seconds) / t.Large;
    double kbSmall = Median(a.PeakKb), kbLarge = Median(b.PeakKb);
    Note(Format("%s, %d records: %s", t.Name, t.Small, Samples(a.Seconds).c_str()));
    Note(Format("%s, %d records: %s", t.Name, t.Large, Samples(b.Seconds).c_str()));
    Row(Format("6 %s time/record, %d -> %d", t.Name, t.Small, t.Large), Time(perLarge) + "/rec",
        Time(perSmall) + "/rec", Format("%.2fx", perLarge / perSmall),
        Format("<= %.2fx (linear)", GrowthTarget), perLarge / perSmall <= GrowthTarget);
    Row(Format("6 %s peak memory, %d -> %d", t.Name, t.Small, t.Large), Format("%.0f kB", kbLarge),
        Format("%.0f kB", kbSmall), Format("%.2fx", kbLarge / kbSmall),
        Format("<= %.2fx (flat)", MemoryTarget), kbLarge / kbSmall <= MemoryTarget);
    std::filesystem::remove_all(small);
    std::filesystem::remove_all(large);
  }
  for (const AgainstCat &c : Large) {
    const Tool &t = Tools[c.Tool];
    std::string dir = root + "/" + t.Name + "-cat";
    t.Prepare(dir, c.Records);
    // The first round only warms the page cache.
    Sample tool, cat, warm;
    for (int i = 0; i <= Runs; ++i) {
      if (!RunOnce(t, dir, c.Records, i == 0 ? warm : tool)) return 1;
      ToolRun r = RunTool("/bin/cat", {c.Input}, dir);
      if (r.ExitCode != 0) {
        std::fprintf(stderr, "cat %s: exit code %d\n", c.Input, r.ExitCode);
        return 1;
      }
      if (i > 0) cat.Seconds.push_back(r.Seconds);
    }
    double ratio = Median(tool.Seconds) / Median(cat.Seconds);
    Note(Format("%s, %d records: %s", t.Name, c.Records, Samples(tool.Seconds).c_str()));
    Note(Format("cat %s: %s", c.Input, Samples(cat.Seconds).c_str()));
    Row(Format("6 %s against cat, %d records", t.Name, c.Records), Time(Median(tool.Seconds)),
        Time(Median(cat.Seconds)) + " cat", Format("%.1fx", ratio), Format("<= %.0fx", c.Target),
        ratio <= c.Target);
    std::filesystem::remove_all(dir);
  }
  RemoveDir(root);
  return 0;
}

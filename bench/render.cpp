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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace bench;

namespace {

constexpr int Runs = 7;
constexpr double Target = 0.2;
constexpr std::size_t FileSize = 1 << 20;

// The door's CPU seconds from the key to the menu's prompt; -1 when it
// never came.
double MenuTime(const std::string &welcome, const char *program = "veriport") {
  DoorRun d;
  d.Program = program;
  if (!StartDoor(d, false, welcome) || !WaitDoorPrompt(d, PausePrompt)) {
    EndDoor(d);
    return -1;
  }
  int pid = vpt::Pid(d.P);
  PinTasks(pid, Place.Writer);
  vpt::Pump(d.P, 50ms); // the door sits in its key wait
  double cpu0 = vpt::CpuSeconds(pid);
  vpt::Type(d.P, " ");
  bool ok = WaitPrompt(d.P, MenuPrompt, 60);
  double s = vpt::CpuSeconds(pid) - cpu0;
  EndDoor(d);
  return ok ? s : -1;
}

// The least any interpreter of the file does: find each run of text and
// the end of each sequence, sixteen bytes at a time, and draw nothing. Its
// time (CPU of this thread, median of 31) is the floor under figure 2.
long Walk(const std::uint8_t *p, const std::uint8_t *end) {
  long found = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(31), zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9),
                semicolon = _mm_set1_epi8(';');
  while (end - p >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    unsigned controls =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, below), below)));
    int k = controls ? __builtin_ctz(controls) : 16;
    p += k;
    if (k == 16) continue;
    if (*p == 27) {
      __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
      __m128i d = _mm_sub_epi8(q, zero);
      unsigned params = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d), _mm_cmpeq_epi8(q, semicolon))));
      unsigned length = static_cast<unsigned>(__builtin_ctz(~params));
      found += p[2 + length];
      p += 3 + length;
    } else {
      ++p;
    }
  }
#endif
  for (; p < end; ++p)
    found += *p == 27;
  return found;
}

double WalkTime(const std::string &art) {
  const auto *p = reinterpret_cast<const std::uint8_t *>(art.data());
  std::vector<double> times;
  volatile long sink = 0;
  for (int i = 0; i < 31; ++i) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    sink = sink + Walk(p, p + art.size());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    times.push_back(static_cast<double>(b.tv_sec - a.tv_sec) +
                    static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9);
  }
  return Median(times);
}

} // namespace

int main() {
  std::string art = AnsiArt(FileSize);
  std::string dir = vpt::TempDir("bench-render");
  std::string file = dir + "/VPWELCOM.ANS";
  vpt::WriteFile(file, art);

  std::vector<double> with, plain, without, vterm;
  if (!BeginPlacement()) {
    std::fprintf(stderr, "bench_render needs two CPUs\n");
    return 1;
  }
  const std::string cpu = std::to_string(Place.Writer);
  for (int i = 0; i < Runs; ++i) {
    with.push_back(MenuTime(art));
    plain.push_back(MenuTime(art, "bench_veriport_plain"));
    without.push_back(MenuTime(AnsiArt(0)));
    std::string out =
        Capture({"/usr/bin/taskset", "-c", cpu, vpt::BinPath("bench_vterm_parse"), file});
    vterm.push_back(out.empty() ? -1 : std::atof(out.c_str()));
  }
  Note(Format("the door and libvterm on CPU %d, this process on CPU %d", Place.Writer,
              Place.Reader));
  RemoveDir(dir);
  for (double v : with)
    if (v < 0) {
      std::fprintf(stderr, "the door did not reach its menu\n");
      return 1;
    }

  for (double v : plain)
    if (v < 0) {
      std::fprintf(stderr, "the plain door did not reach its menu\n");
      return 1;
    }

  double door = Median(with) - Median(without);
  double doorPlain = Median(plain) - Median(without);
  double lib = Median(vterm);
  Note(Format("display file: %zu bytes", art.size()));
  Note("door's CPU, key to menu prompt with the file: " + Samples(with));
  Note("the same, the door without the SSE2 path:    " + Samples(plain));
  Note("door's CPU, key to menu prompt, 8-byte file:  " + Samples(without));
  Note("libvterm's CPU, parse of the file:            " + Samples(vterm));
  Note(Format("door: %.1f MB/s, libvterm: %.1f MB/s", art.size() / door / 1e6,
              art.size() / lib / 1e6));
  Row("2 local rendering, 1 MiB ANSI", Time(door) + " CPU", Time(lib) + " CPU libvterm",
      Format("%.2fx", door / lib), Format("<= %.2fx", Target), door <= Target * lib);
  Info("2 local rendering, SSE2 path against plain", Time(door) + " CPU",
       Time(doorPlain) + " CPU plain loop", Format("%.2fx", door / doorPlain));
  PinTasks(0, Place.Writer);
  double walk = WalkTime(art);
  EndPlacement();
  Info("2 finding the runs and sequences alone", Time(walk) + " CPU", Time(lib) + " CPU libvterm",
       Format("%.2fx", walk / lib));
  return 0;
}

#include "tests/fuzz/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/clock.h"
#include "platform/console.h"
#include "runtime/ansi.h"

// The real Halt, and the one every call outside program.cpp reaches
// (-Wl,--wrap=_ZN2vp7program4HaltEi).
extern "C" [[noreturn]] void __real__ZN2vp7program4HaltEi(int code);
extern "C" [[noreturn]] void __wrap__ZN2vp7program4HaltEi(int code) {
  if (vpf::Guarded) throw vpf::Halted{code};
  __real__ZN2vp7program4HaltEi(code);
}

namespace vpf {

bool Guarded = false;

namespace {

std::string Scratch;
int StartDir = -1;
std::set<int> FdsAtStart;

std::set<int> OpenFds() {
  std::set<int> fds;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

void RemoveScratch() {
  if (Scratch.empty()) return;
  std::string cmd = "rm -rf '" + Scratch + "'";
  if (std::system(cmd.c_str()) != 0) std::fputs("scratch directory left behind\n", stderr);
}

} // namespace

void CloseLeakedFds() {
  for (int fd : OpenFds())
    if (!FdsAtStart.count(fd)) close(fd);
}

void Setup(const char *name) {
  int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0)
    Fail("cannot put stdin and stdout on /dev/null");
  close(null);

  // A file is written for nearly every input: on a disk that costs a
  // block write each time, in memory nothing.
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/vp-fuzz-" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) Fail("no scratch directory");
  Scratch = tmpl;
  StartDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (StartDir < 0) Fail("cannot open the working directory");
  std::atexit(RemoveScratch);

  vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
  vp::console::Init();
  FdsAtStart = OpenFds();
}

const std::string &ScratchDir() {
  return Scratch;
}

InScratch::InScratch() {
  if (chdir(Scratch.c_str()) != 0) Fail("cannot enter %s", Scratch.c_str());
}
InScratch::~InScratch() {
  if (fchdir(StartDir) != 0) Fail("cannot go back to the working directory");
}

void SessionScreen() {
  vp::console::TheScreen = vp::console::Screen{};
  vp::console::SetWindow(1, 1, 80, 23);
  vp::console::SetAttr(vp::DefaultAttr);
}

void WriteFile(const std::string &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write %s", path.c_str());
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TextLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  do {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') {
      if (line.size() < 255) line += bytes[i];
      ++i;
    }
    if (i < bytes.size()) i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    lines.push_back(line);
  } while (i < bytes.size());
  return lines;
}

std::string UpCase(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::vector<std::string_view> Parts(std::string_view data) {
  static constexpr std::string_view Separator = "\n--8<--\n";
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = data.find(Separator);
    parts.push_back(data.substr(0, at));
    if (at == std::string_view::npos) return parts;
    data.remove_prefix(at + Separator.size());
  }
}

void Fail(const char *format, ...) {
  std::fputs("fuzz check failed: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

} // namespace vpf

/*
 * Runs a fuzz target under libFuzzer and gives it the helpers its checks are built from. The first
 * entry point calls Setup and then the target's Prepare, once; the second hands each input to the
 * target's One. Setup leaves the scratch path and the starting directory in file-level variables,
 * which the path getters, InScratch and the exit cleanup read later, so it has to come first. The
 * session and window helpers put the program's global state back to a known start for an input,
 * and the checks compare that state afterwards, ending in Fail when something differs.
 */
#include "tests/fuzz/support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/mirror.h"
#include "runtime/ansi.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"

namespace vpf {

// Run clears this on both ways out, so a Halt from Setup or from a target's own checks throws no
// Halted where nothing would catch it.
bool Guarded = false;

namespace {

// Empty until Setup has made the directory, which RemoveScratch takes as nothing to remove.
std::string Scratch;
std::string InputFile;
int StartDir = -1;
void RemoveScratch() {
  if (Scratch.empty()) return;
  std::string cmd = "rm -rf '" + Scratch + "'";
  if (std::system(cmd.c_str()) != 0) std::fputs("scratch directory left behind\n", stderr);
}

} // namespace

// dup returns the lowest unused number, and closing it at once leaves the table as it was. With 0
// to 6 open the answer is 7.
int LowestFree() {
  int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
}

// If 7 was free before the input and a file now holds it, dup answers 8, and the link for 7 names
// the file in the message.
void CheckNoDescriptorLeft(int lowestFree) {
  // A descriptor left open takes the lowest free number.
  if (LowestFree() == lowestFree) return;
  // The "?" stands when readlink fails. readlink writes no closing zero, so one byte is kept back
  // for it.
  char link[64], target[256] = "?";
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", lowestFree);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0) target[n] = 0;
  Fail("the input left descriptor %d open (%s)", lowestFree, target);
}

void Setup(const char *name) {
  int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0)
    Fail("cannot put stdin and stdout on /dev/null");
  close(null);

  // A file is written for nearly every input: on a disk that costs a
  // block write each time, in memory nothing.
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // mkdtemp replaces the six X in place, so afterwards tmpl holds the real name.
  std::string tmpl = std::string(base) + "/vp-fuzz-" + name + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) Fail("no scratch directory");
  Scratch = tmpl;
  // A full path, because the input is written before the target enters the scratch directory.
  if (TheTarget.InputFile) InputFile = Scratch + "/" + TheTarget.InputFile;
  // Held open for the whole process so that InScratch can return through it. Being open before any
  // Run, it never counts as left behind by an input.
  StartDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (StartDir < 0) Fail("cannot open the working directory");
  std::atexit(RemoveScratch);

  vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
  vp::program::SetHaltHandler([](int code) {
    if (Guarded) throw Halted{code};
  });
  vp::console::Init();
  // The signal pipe lasts the process: made before the first input, which
  // would otherwise seem to leave it open (libFuzzer sets its own handlers
  // after this).
  vp::program::InstallSignalHandlers();
  // libFuzzer keeps a handler it finds and times its inputs with SIGALRM:
  // ours would take that alarm for a signal that ends the door.
  signal(SIGALRM, SIG_DFL);
}

const std::string &ScratchDir() {
  return Scratch;
}

const std::string &InputPath() {
  return InputFile;
}

InScratch::InScratch() {
  if (chdir(Scratch.c_str()) != 0) Fail("cannot enter %s", Scratch.c_str());
}
InScratch::~InScratch() {
  if (fchdir(StartDir) != 0) Fail("cannot go back to the working directory");
}

// The fresh Screen must come first, since the assignment would overwrite a window or colour set
// before it.
void SessionScreen() {
  vp::console::TheScreen = vp::console::Screen{};
  vp::console::SetWindow(1, 1, 80, 23);
  vp::console::SetAttr(vp::DefaultAttr);
}

// Session is replaced whole before its fields are set, so nothing of the previous input survives
// in it. The keyboard is flushed last: a target queues its keys after this call, or they are lost.
void LocalSession(bool ansi) {
  SessionScreen();
  vp::Session = vp::SessionInfo{};
  vp::Session.LocalSession = true;
  vp::Session.UserFlags = ansi ? vp::FlagAnsi : 0;
  vp::Session.LogFileName = "/dev/null";
  vp::Session.StartSeconds = vp::ClockSeconds();
  vp::ResetOutput();
  vp::ResetAnsi();
  vp::ResetInput();
  vp::CarrierWatch = true;
  vp::keyboard::FlushTypeAhead();
}

// Missing bytes count as 0, so empty input gives the single cell 1,1. Each modulus is the room
// left from the near edge, which keeps right between left and Columns, and bottom between top and
// Rows. With left 1 and 80 columns, 4F (79) gives right 80.
std::string_view TakeWindow(std::string_view data) {
  unsigned char b[4] = {};
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
    b[i] = static_cast<unsigned char>(data[i]);
  using vp::console::Columns, vp::console::Rows;
  int left = 1 + b[0] % Columns, top = 1 + b[1] % Rows;
  int right = left + b[2] % (Columns - left + 1), bottom = top + b[3] % (Rows - top + 1);
  vp::console::TheScreen = vp::console::Screen{};
  // Something to lose outside the window.
  for (int row = 1; row <= Rows; ++row)
    vp::console::PutCells(1, row, 0x1e, "status status status status status status status status");
  vp::console::SetWindow(left, top, right, bottom);
  vp::console::SetAttr(vp::DefaultAttr);
  return data.size() > 4 ? data.substr(4) : std::string_view();
}

void CheckCursorInWindow(const char *after, int slack) {
  const vp::console::Screen &s = vp::console::TheScreen;
  VPF_CHECK(s.CursorX >= s.Left && s.CursorX <= s.Right + slack && s.CursorY >= s.Top &&
                s.CursorY <= s.Bottom,
            "after %s the cursor is at %d,%d, outside the window %d,%d-%d,%d", after, s.CursorX,
            s.CursorY, s.Left, s.Top, s.Right, s.Bottom);
}

// The caller copies the screen before running the code under test. Inside and outside are judged
// by the window as it stands now, not the one in the copy.
void CheckOutsideWindow(const vp::console::Screen &before) {
  const vp::console::Screen &s = vp::console::TheScreen;
  for (int row = 1; row <= vp::console::Rows; ++row)
    for (int col = 1; col <= vp::console::Columns; ++col) {
      if (row >= s.Top && row <= s.Bottom && col >= s.Left && col <= s.Right) continue;
      const vp::console::Cell &now = s.Cells[row - 1][col - 1];
      const vp::console::Cell &was = before.Cells[row - 1][col - 1];
      VPF_CHECK(now.Char == was.Char && now.Attr == was.Attr,
                "cell %d,%d outside the window %d,%d-%d,%d changed", col, row, s.Left, s.Top,
                s.Right, s.Bottom);
    }
}

// The shadow outlives the call, so it is forgotten before each Render. The output is then walked
// one sequence or character at a time, i always standing on the start of the next.
void CheckMirror() {
  static vp::mirror::Shadow shadow;
  vp::mirror::Forget(shadow);
  std::string out;
  vp::mirror::Render(shadow, vp::console::TheScreen, out);
  for (std::size_t i = 0; i < out.size();) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      // Ours are ESC [ digits and semicolons, then m or H.
      std::size_t j = i + 1;
      VPF_CHECK(j < out.size() && out[j] == '[', "mirror: ESC without [ at %zu", i);
      // No digits at all is accepted too, so ESC [ H passes.
      for (++j; j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';'); ++j) {
      }
      VPF_CHECK(j < out.size() && (out[j] == 'm' || out[j] == 'H'),
                "mirror: a sequence not of ours at %zu", i);
      i = j + 1;
    } else if (b < 0x20 || b == 0x7f) {
      Fail("mirror: control byte %u reaches the terminal at %zu", b, i);
    } else if (b < 0x80) {
      ++i;
    } else {
      // Lead bytes 80 to C1 give 0 and fail: they are continuation bytes or overlong forms. The
      // length test also keeps the reads of the following bytes inside the string.
      std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
      VPF_CHECK(n != 0 && i + n <= out.size(), "mirror: bad UTF-8 at %zu", i);
      for (std::size_t k = 1; k < n; ++k)
        VPF_CHECK((static_cast<unsigned char>(out[i + k]) & 0xc0) == 0x80,
                  "mirror: bad UTF-8 at %zu", i);
      // A C1 control (U+0080 to U+009F) would be obeyed by the terminal.
      VPF_CHECK(!(b == 0xc2 && static_cast<unsigned char>(out[i + 1]) < 0xa0),
                "mirror: C1 control reaches the terminal at %zu", i);
      i += n;
    }
  }
}

void PushKeys(std::string_view keys) {
  vp::keyboard::PushKeys(reinterpret_cast<const std::uint8_t *>(keys.data()), keys.size());
}

// A target that queued 100 keys and drains 97 knows that 3 were read.
std::size_t DrainKeys() {
  std::size_t n = 0;
  while (vp::keyboard::KeyPressed()) {
    vp::keyboard::ReadKey();
    ++n;
  }
  return n;
}

void WriteFile(const std::string &path, std::string_view bytes) {
  if (!vpt::PutFile(path, bytes)) Fail("cannot write %s", path.c_str());
}

std::string_view WithoutByteOrderMark(std::string_view bytes) {
  return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

// The loop tests at its end, so empty input still gives one line, while "a" CR LF gives just "a"
// with no empty line after it.
std::vector<std::string> TextLines(std::string_view bytes) {
  bytes = WithoutByteOrderMark(bytes);
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  do {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') {
      // Characters past 255 are consumed but dropped; they do not start another line.
      if (line.size() < 255) line += bytes[i];
      ++i;
    }
    if (i < bytes.size()) {
      // CR LF and LF CR are one line end each.
      char pair = bytes[i] == '\r' ? '\n' : '\r';
      i += (i + 1 < bytes.size() && bytes[i + 1] == pair) ? 2 : 1;
    }
    lines.push_back(line);
  } while (i < bytes.size());
  return lines;
}

// Changes a to z alone, whatever the locale; bytes above 127 stay as they are.
std::string UpCase(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// The parts are views into data and live no longer than it does. There is at least one, and a
// separator at the very end adds an empty last part. Two separators cannot share a newline, since
// the first match consumes it.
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

// Writes to stderr because Setup has put stdout on /dev/null.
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

// Prepare may write into the scratch directory, so Setup has to run before it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vpf::Setup(vpf::TheTarget.Name);
  if (vpf::TheTarget.Prepare) vpf::TheTarget.Prepare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  if (vpf::TheTarget.InputFile) vpf::WriteFile(vpf::InputPath(), input);
  vpf::TheTarget.One(input);
  return 0;
}

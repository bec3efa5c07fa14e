// What every fuzz target shares: a scratch directory as the working
// directory, the program's end caught as the end of one input, a local
// session, the screen checks, and the line splitting of our text files as a
// reference.
#ifndef VERIPORT_TESTS_FUZZ_SUPPORT_H
#define VERIPORT_TESTS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/console.h"
#include "tests/support/files.h"

namespace vpf {

// Thrown in place of vp::program::Halt while an input runs (Setup makes it
// the Halt handler). Unwinding runs every destructor
// on the way, so the process is fit for the next input, unlike after a
// longjmp or a real exit.
struct Halted {
  int Code;
};

// Each target's file defines TheTarget; the libFuzzer entry points are
// ours (support.cpp): Setup under the target's name, its Prepare once, then
// for every input One, after the input was written to InputFile when the
// target reads its input from a file.
struct Target {
  const char *Name;
  const char *InputFile; // in the scratch directory; may be null
  void (*Prepare)();     // may be null
  void (*One)(std::string_view input);
};
extern const Target TheTarget;
// The full name of the target's InputFile.
const std::string &InputPath();

// Once per process: standard input and output on /dev/null (no terminal is
// put in raw mode or drawn on), a fresh scratch directory (removed at exit),
// the fake clock, the console model.
void Setup(const char *name);
const std::string &ScratchDir();

// The scratch directory as the working directory for as long as this
// lives (libFuzzer's own files stay relative to where it was started).
struct InScratch {
  InScratch();
  ~InScratch();
  InScratch(const InScratch &) = delete;
  InScratch &operator=(const InScratch &) = delete;
};

// Runs the code of one input. True when it returned; false when it ended
// the program, with the code in `code`. Either way no descriptor the code
// opened may be left open.
extern bool Guarded; // Halt throws only while this is set
int LowestFree();
void CheckNoDescriptorLeft(int lowestFree);
template <class F> bool Run(F &&f, int &code) {
  int lowestFree = LowestFree();
  Guarded = true;
  try {
    f();
  } catch (const Halted &h) {
    Guarded = false;
    code = h.Code;
    CheckNoDescriptorLeft(lowestFree);
    return false;
  }
  Guarded = false;
  CheckNoDescriptorLeft(lowestFree);
  return true;
}

// The session screen of the door: whole screen blank, window rows 1-23,
// cursor home, default colour.
void SessionScreen();

// A local session as OpenSession leaves it, in ANSI or TTY, page pausing
// off, the log thrown away, the keyboard empty, the session screen.
void LocalSession(bool ansi);

// A screen full of text whose text window comes from the first four bytes
// (any valid window; 00 00 4F 16 is the session's rows 1-23); the rest of
// the input is returned.
std::string_view TakeWindow(std::string_view data);

// The screen checks: the cursor inside the text window (`slack` columns
// past its right edge allowed), nothing outside the window changed since
// `before`, and the terminal mirror drawing the screen with nothing but our
// own sequences and UTF-8 glyphs.
void CheckCursorInWindow(const char *after, int slack = 0);
void CheckOutsideWindow(const vp::console::Screen &before);
void CheckMirror();

// Keys queued as if typed on the local keyboard; DrainKeys removes what is
// still queued and says how many there were.
void PushKeys(std::string_view keys);
std::size_t DrainKeys();

// PutFile (tests/support/files.h); a file it cannot write fails the run.
void WriteFile(const std::string &path, std::string_view bytes);
using vpt::ReadFile;

// A text file's bytes without the UTF-8 byte-order mark at its start.
std::string_view WithoutByteOrderMark(std::string_view bytes);
// The lines that `do ReadLine while !TextEof` yields for a file of these
// bytes: a byte-order mark at the start is skipped, CR LF, LF CR, lone CR or
// lone LF end a line, Ctrl-Z ends the file, a line keeps 255 characters; an
// empty file gives one empty line.
std::vector<std::string> TextLines(std::string_view bytes);

std::string UpCase(std::string_view s);

// Splits the input at every "\n--8<--\n" (the seed files are written by
// hand, so the separator is a visible one).
std::vector<std::string_view> Parts(std::string_view data);

// Ends the run as a finding: the message, then abort (libFuzzer keeps the
// input as a crash file).
[[noreturn]] void Fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vpf

#define VPF_CHECK(cond, ...)                                                                       \
  do {                                                                                             \
    if (!(cond)) vpf::Fail(__VA_ARGS__);                                                           \
  } while (0)

#endif

// The one place where the program sleeps while it waits for something.
//
// Every wait runs the same way: each source registered here brings its
// part up to date first (the sysop's screen is drawn, queued output is
// handed to the line, a session's watch ends the program on carrier loss
// or the idle time-out), a caught signal ends the program, then one poll
// sleeps on every source's descriptor and the signal pipe until one is
// ready, the end of the time asked for, or the next moment a source has
// something due. The wait knows the sources only by what they registered.
// Nothing in the system spins.
#ifndef VERIPORT_PLATFORM_WAIT_H
#define VERIPORT_PLATFORM_WAIT_H

#include <cstdint>

namespace vp::wait {

// What the one waiting waits for.
enum class Kind : std::uint8_t {
  Input,  // a key or the line's input
  Line,   // the line's input; keys are left to wait (a modem's answer)
  Pause,  // only the time (a pause between modem commands)
  Output, // room on the line for what is queued, in the middle of output
};

struct Request {
  Kind What;
  // When the waiter began waiting for it (clock::Millis), across as many
  // waits as it takes; -1 when that does not matter.
  std::int64_t Since;
};

// The line a source belongs to, for LineFd; every other source is Other.
enum class Role : std::uint8_t { Other, Line };

// What a source registers: any part may be null. Each part is handed the
// source's Context, the thing it watches (a line of several, say).
struct Source {
  Role Is;
  // The descriptor to sleep on now (-1: none) and the poll events wanted
  // for this wait (0: left out of it).
  int (*Fd)(void *context);
  short (*Events)(void *context, const Request &r);
  // Runs before each sleep; true when it did what the waiter waits for
  // (the wait then ends at once). It may end the program.
  bool (*Before)(void *context, const Request &r);
  // The next moment it has something due (clock::Millis), -1 for none: a
  // wait ends then, so that the waiter or the next wait's Before sees it.
  std::int64_t (*DueAt)(void *context, const Request &r);
  void *Context = nullptr;
};

// Adds a source; its handle for Remove. At most 16 at once.
int Add(const Source &s);
void Remove(int handle);

// Sleeps at most `ms` milliseconds, less when something happens or is due
// (above). With the fake clock it only advances the clock.
void ForInput(unsigned ms);

// Sleeps at most `ms` until the line can take output (or a signal comes):
// the wait of a line whose queue is full since `since` (-1: a drain).
void ForOutput(unsigned ms, std::int64_t since = -1);

// ForOutput for a line that waits inside a blocking write of what is
// queued: does what ForOutput does before it sleeps and returns how long
// that write may block, `ms` at most and never past the next moment
// something is due. 0 when it must not block (the fake clock, a signal
// caught, a source did what was waited for): ForOutput is the wait then.
unsigned BeginWriteWait(unsigned ms, std::int64_t since);

// Sleeps at most `ms`, less when the line has input (the keyboard is left
// to wait), a signal comes, or something is due: a wait for a modem's
// answer. With the fake clock it advances the clock a millisecond.
void ForLine(unsigned ms);

// Sleeps `ms` but for a signal or the line able to take queued output,
// which is sent: a pause between modem commands. With the fake clock it
// advances the clock, 20 ms at most.
void Delay(unsigned ms);

// How many waits have passed; a check cached between two waits is stale
// once this moves.
unsigned long Waits();

// The descriptor the line's sources sleep on (-1: none, or hung up).
int LineFd();
// A bare descriptor watched as a line's input (-1: none again).
void SetLineFd(int fd);

} // namespace vp::wait

#endif

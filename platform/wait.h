// The one place where the door sleeps while it waits for something.
//
// A wait for input first brings the sysop's terminal up to date (only the
// cells that changed are drawn; a wait for the line, in the middle of
// output, only at the drawing pace) and acts on a caught signal, then
// sleeps in one poll on the keyboard's descriptor and the line's until
// there is input, a signal, the line can take what is queued for it, or
// the next moment something is due: the end of the time asked for, a lone
// ESC's wait, a drawing the terminal could not take, a real serial line's
// carrier check. Nothing in the system spins.
#ifndef VERIPORT_PLATFORM_WAIT_H
#define VERIPORT_PLATFORM_WAIT_H

namespace vp::wait {

// Sleeps at most `ms` milliseconds, less when something happens or is due
// (above). With the fake clock it only advances the clock.
void ForInput(unsigned ms);

// Sleeps at most `ms` until the line descriptor can take output (or a
// signal comes). Used by the serial layer when its buffer is full.
void ForOutput(unsigned ms);

// ForOutput for a line that waits inside a blocking write of what is
// queued: does what ForOutput does before it sleeps and returns how long
// that write may block, `ms` at most and never past the next moment
// something is due. 0 when it must not block (the fake clock, a signal
// caught, something due now): ForOutput is the wait then.
unsigned BeginWriteWait(unsigned ms);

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

// The serial layer registers its descriptor here (-1: none; that also ends
// the carrier checks below).
void SetLineFd(int fd);
int LineFd();
// True while output is queued for the line: the waits then wake as soon as
// the line can take more.
void SetLineBacklog(bool (*queued)());
// A line whose carrier change poll cannot report is looked at this often
// (0: never).
void SetCarrierCheckMs(unsigned ms);

} // namespace vp::wait

#endif

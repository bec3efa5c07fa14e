// The one place where the door sleeps while it waits for something.
//
// A wait for input first brings the sysop's terminal up to date (only the
// cells that changed are drawn; a wait for the line, in the middle of
// output, only at the drawing pace) and acts on a caught signal, then sleeps on the
// keyboard's descriptor and the serial line's until one has input or the
// time is up. Nothing in the system spins.
#ifndef VERIPORT_PLATFORM_WAIT_H
#define VERIPORT_PLATFORM_WAIT_H

namespace vp::wait {

// Sleeps at most `ms` milliseconds, less when input arrives on the keyboard
// or on the registered line descriptor. With the fake clock it only
// advances the clock.
void ForInput(unsigned ms);

// Sleeps at most `ms` until the line descriptor can take output (or input
// arrives). Used by the serial layer when its buffer is full.
void ForOutput(unsigned ms);

// How many waits have passed; a check cached between two waits is stale
// once this moves.
unsigned long Waits();

// The serial layer registers its descriptor here (-1: none).
void SetLineFd(int fd);
int LineFd();

} // namespace vp::wait

#endif

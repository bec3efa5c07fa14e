// The PC's colour numbers against ANSI's, for tests that read a terminal's
// colours back or write the sequence of a colour themselves.
#ifndef VERIPORT_TESTS_SUPPORT_COLOURS_H
#define VERIPORT_TESTS_SUPPORT_COLOURS_H

namespace vpt {

// ANSI's order (black red green yellow blue magenta cyan white) to the
// PC's (black blue green cyan red magenta brown grey). The swap is its own
// inverse, so the same table turns a PC colour into ANSI's.
constexpr int AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int PcToAnsi(int pc) {
  return AnsiToPc[pc & 7];
}

} // namespace vpt

#endif

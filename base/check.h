// Checks of the invariants a caller must keep (a bound, room made before a
// write). On in the sanitizer build, which the tests and the fuzzers run
// (VERIPORT_CHECKS); a broken one names its place and aborts, so the fault
// shows where it is made rather than as a byte gone astray later.
#ifndef VERIPORT_BASE_CHECK_H
#define VERIPORT_BASE_CHECK_H

#if VERIPORT_CHECKS
#include <cstdio>
#include <cstdlib>

namespace vp {

[[noreturn]] inline void CheckFailed(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

} // namespace vp

#define VP_CHECK(cond) ((cond) ? (void)0 : ::vp::CheckFailed(#cond, __FILE__, __LINE__))
#else
#define VP_CHECK(cond) ((void)0)
#endif

#endif

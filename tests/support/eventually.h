// Waiting in tests for what a line, a process or the kernel does in its
// own time.
#ifndef VERIPORT_TESTS_SUPPORT_EVENTUALLY_H
#define VERIPORT_TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

#include "platform/line/serial.h"

namespace vpt {

// Polls `ready` for up to `timeout`, calling `between` (what lets the
// awaited thing happen, or nothing) and sleeping `step` between two looks.
template <typename F, typename B>
bool Eventually(F ready, std::chrono::milliseconds timeout, std::chrono::milliseconds step,
                B between) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    between();
    std::this_thread::sleep_for(step);
  }
  return ready();
}

// The same for the serial line of this process: a second, pumping the line
// (and so letting its waits pass) between the looks.
template <typename F> bool Eventually(F ready) {
  using namespace std::chrono_literals;
  return Eventually(ready, 1s, 1ms, [] { vp::serial::Pump(); });
}

} // namespace vpt

#endif

// Waiting in tests for what the serial line does in its own time.
#ifndef VERIPORT_TESTS_SUPPORT_EVENTUALLY_H
#define VERIPORT_TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

#include "platform/serial.h"

namespace vpt {

// Polls `ready` for up to a second, pumping the line (and so letting its
// waits pass) in between.
template <typename F> bool Eventually(F ready) {
  using namespace std::chrono_literals;
  auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    vp::serial::Pump();
    std::this_thread::sleep_for(1ms);
  }
  return ready();
}

} // namespace vpt

#endif

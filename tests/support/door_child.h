// The whole door in a child process on the fake clock (its seconds of
// waiting cost nothing), with COM2 a pty whose master the test plays as a
// Hayes modem. Header only: it needs the door, which not every user of the
// test support links.
#ifndef VERIPORT_TESTS_SUPPORT_DOOR_CHILD_H
#define VERIPORT_TESTS_SUPPORT_DOOR_CHILD_H

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "door/startup.h"
#include "platform/os/clock.h"
#include "tests/support/hayes.h"

namespace vpt {

// Runs the door in `dir` with `args` until it ends, the modem answering
// it; writes past `fileSizeLimit` bytes fail (-1: no limit). Its exit code,
// or -1 when it hung and had to be killed.
inline int RunDoorOnModem(const std::string &dir, HayesModem &modem,
                          const std::vector<std::string> &args = {}, long long fileSizeLimit = -1) {
  using namespace std::chrono_literals;
  std::string slave = OpenHayesLine(modem);
  EXPECT_FALSE(slave.empty());
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(modem.Master); // the line must drop when the test drops it
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0) std::_Exit(97);
    setenv("VERIPORT_COM2", slave.c_str(), 1);
    vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
    if (fileSizeLimit >= 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(96);
    }
    std::vector<const char *> argv = {"veriport"};
    for (const std::string &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    vp::RunDoor(static_cast<int>(argv.size() - 1), argv.data());
  }
  auto until = HayesClock::now() + 30s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (HayesClock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::size_t tail = modem.Text.size() > 2000 ? modem.Text.size() - 2000 : 0;
      ADD_FAILURE() << "the door hung; the end of what it sent:\n" << modem.Text.substr(tail);
      return -1;
    }
    PumpHayes(modem, 2ms);
  }
  PumpHayes(modem, 20ms); // what is still on its way
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vpt

#endif

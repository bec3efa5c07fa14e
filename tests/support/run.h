// Runs one of our programs as a child process and captures what it prints.
#ifndef VERIPORT_TESTS_SUPPORT_RUN_H
#define VERIPORT_TESTS_SUPPORT_RUN_H

#include <string>
#include <vector>

namespace vpt {

// Full path of a program in the build's bin directory.
std::string ToolPath(const std::string &name);

struct RunResult {
  int ExitCode = -1;  // 128 + signal number when a signal ended it
  std::string Output; // stdout and stderr, in the order written
};

// Runs `program` with `args` in `cwd` and waits for it. `env` entries
// ("NAME=value") are added to, or replace, the test's own environment.
RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::vector<std::string> &env = {});

// Starts the program without waiting; stdout and stderr go to the file
// `outputPath`. Returns the process id.
int Spawn(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
          const std::string &outputPath, const std::vector<std::string> &env = {});
// Waits for a spawned program; its exit code, 128 + signal when killed.
int WaitChild(int pid);

} // namespace vpt

#endif

// Starting our programs as child processes: one rule for their
// environment, one way to exec them, and runs that capture what they print.
#ifndef VERIPORT_TESTS_SUPPORT_RUN_H
#define VERIPORT_TESTS_SUPPORT_RUN_H

#include <chrono>
#include <string>
#include <vector>

namespace vpt {

// Full path of a program in the build's bin directory.
std::string BinPath(const std::string &program);

// The test's own environment changed by `changes`: "NAME=VALUE" sets NAME,
// a bare "NAME" removes it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &changes);

// The argument and environment vectors of an execve, built before the fork
// so that the child does nothing but system calls. Not copyable: the
// vectors point into the strings it holds.
struct ExecImage {
  ExecImage(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &envChanges);
  ExecImage(const ExecImage &) = delete;
  ExecImage &operator=(const ExecImage &) = delete;
  // In the child: execs, or ends with 127 after a line on stderr.
  [[noreturn]] void Exec();

  std::vector<std::string> ArgStore, EnvStore;
  std::vector<char *> Argv, Envp;
};

struct LaunchOptions {
  std::string Program;
  std::vector<std::string> Args;
  std::string Cwd;              // empty: the test's own
  std::vector<std::string> Env; // changes, as ChildEnvironment takes them
  int In = -1;                  // standard input; -1: /dev/null
  int Out = -1;                 // standard output and error; -1: the test's own
  bool NewSession = false;      // a session of its own: no controlling terminal
  // Killed when the test ends, a crash included: a server the test started
  // must not outlive it.
  bool EndsWithTest = false;
  bool Traced = false; // traced by the test (PTRACE_TRACEME): stops at its exec
};
// Starts the program without waiting; its pid.
int Launch(const LaunchOptions &opts);

struct RunResult {
  int ExitCode = -1;  // 128 + signal number when a signal ended it
  std::string Output; // stdout and stderr, in the order written
};

// Runs `program` with `args` in `cwd` and waits for it.
RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::vector<std::string> &env = {});

// Starts the program without waiting; stdout and stderr go to the file
// `outputPath`. Returns the process id.
int Spawn(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
          const std::string &outputPath, const std::vector<std::string> &env = {});
// Waits for a spawned program; its exit code, 128 + signal when killed.
int WaitChild(int pid);
// The same for at most `timeout`; past it the program is killed and the
// result is -1.
int WaitChildFor(int pid, std::chrono::milliseconds timeout);

// CPU time the process has used: the nanoseconds on a CPU from schedstat
// (the same time as utime + stime, without their 10 ms ticks), or the
// ticks when schedstat is missing; -1 when the process is gone.
double CpuSeconds(int pid);
// The number on a line of /proc/<pid>/status ("VmHWM" in kB,
// "voluntary_ctxt_switches"); -1 when absent.
long StatusNumber(int pid, const std::string &key);

} // namespace vpt

#endif

/*
 * Starts programs as child processes, collects their exit codes and reads their figures from
 * /proc. ExecImage prepares arguments and environment before the fork, Launch forks and arranges
 * the child's descriptors, and Run and Spawn call it with a pipe or a file for the output. A pid
 * from Launch or Spawn has to be reaped by the caller with WaitChild or WaitChildFor, while Run
 * reaps its own.
 */
#include "tests/support/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vpt {

std::string BinPath(const std::string &program) {
  return std::string(VERIPORT_BIN_DIR) + "/" + program;
}

// "KEY=value" replaces a variable and a bare "KEY" removes it. The '=' is part of the prefix
// compared, so "LINES" leaves a variable such as LINESX alone; for a key given twice the later
// change wins.
std::vector<std::string> ChildEnvironment(const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    env.emplace_back(*e);
  for (const std::string &change : changes) {
    auto eq = change.find('=');
    std::string key = change.substr(0, eq) + "=";
    std::erase_if(env, [&](const std::string &s) { return s.starts_with(key); });
    if (eq != std::string::npos) env.push_back(change);
  }
  return env;
}

ExecImage::ExecImage(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &envChanges)
    : EnvStore(ChildEnvironment(envChanges)) {
  ArgStore.push_back(program);
  ArgStore.insert(ArgStore.end(), args.begin(), args.end());
  // Pointers are taken only once the store is complete: another push_back could move the strings
  // and leave Argv dangling.
  for (std::string &a : ArgStore)
    Argv.push_back(a.data());
  Argv.push_back(nullptr);
  for (std::string &e : EnvStore)
    Envp.push_back(e.data());
  Envp.push_back(nullptr);
}

void ExecImage::Exec() {
  // execve does not search PATH, so the program must be given as a path. It returns only on
  // failure.
  execve(Argv[0], Argv.data(), Envp.data());
  // errno in digits: strerror is not safe between fork and exec.
  char why[32] = " (errno ";
  std::size_t at = std::strlen(why);
  char digits[12];
  std::size_t n = 0;
  // Digits come out last first and are turned round below: errno 13 is stored as '3', '1' and
  // printed as 13. The test on n gives a zero one digit.
  for (int e = errno; n == 0 || e > 0; e /= 10)
    digits[n++] = static_cast<char>('0' + e % 10);
  while (n > 0)
    why[at++] = digits[--n];
  why[at++] = ')';
  const char msg[] = "child: exec failed: ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, Argv[0], std::strlen(Argv[0]));
  (void)!write(2, why, at);
  (void)!write(2, "\r\n", 2);
  _exit(127);
}

int Launch(const LaunchOptions &opts) {
  ExecImage image(opts.Program, opts.Args, opts.Env);
  // Taken before the fork, for the child to compare with getppid, which names another process once
  // the parent has gone.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The test may have ended before the child asked.
    if (opts.EndsWithTest && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
      _exit(1);
    if (opts.NewSession) setsid();
    // Without an input of its own the child reads end of file at once instead of sharing the
    // test's stdin.
    int in = opts.In >= 0 ? opts.In : open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (opts.Out >= 0) {
      // The copies made by dup2 are not close-on-exec, so they survive the exec even when opts.Out
      // itself is closed by it.
      dup2(opts.Out, 1);
      dup2(opts.Out, 2);
    }
    if (!opts.Cwd.empty() && chdir(opts.Cwd.c_str()) != 0) _exit(126);
    // A traced child stops with SIGTRAP when its exec succeeds, and the caller has to continue it.
    if (opts.Traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    image.Exec();
  }
  return pid;
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitChildFor(int pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      // After a time-out the child is killed and reaped, so the pid must not be used again.
      kill(pid, SIGKILL);
      WaitChild(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::vector<std::string> &env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int pid = Launch({program, args, cwd, env, -1, fds[1]});
  // Our copy of the write end must go, or the read below would never see end of file.
  close(fds[1]);
  RunResult r;
  char buf[4096];
  // The output is read to its end before the wait: a child blocked on a full pipe would never
  // exit. End of file comes when the last holder of the write end closes it, a descendant
  // included.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.Output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  r.ExitCode = WaitChild(pid);
  return r;
}

int Spawn(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
          const std::string &outputPath, const std::vector<std::string> &env) {
  int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + outputPath + ": " + std::strerror(errno));
  int pid = Launch({program, args, cwd, env, -1, fd});
  close(fd);
  return pid;
}

namespace {

// utime + stime in clock ticks, as /proc/<pid>/stat has them.
long CpuTicks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
  // counted from the last one.
  std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields; // from the state on: utime is the 12th, stime the 13th
  // Skips the parenthesis and the blank after it, so fields[0] is the state.
  std::size_t at = close + 2;
  while (at < all.size()) {
    std::size_t sp = all.find(' ', at);
    fields.push_back(all.substr(at, sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

} // namespace

double CpuSeconds(int pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  // The first number is the time on the CPU in nanoseconds: 1500000000 gives 1.5. Without this
  // file the coarser ticks serve: 150 at 100 a second are 1.5 too. When neither can be read the
  // result is -1.
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  long ticks = CpuTicks(pid);
  return ticks < 0 ? -1 : static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// For the key "VmRSS" a line "VmRSS:  1234 kB" gives 1234, since atol skips the blanks and stops
// at the unit. The colon keeps a key from matching a longer name; -1 means no such line or no such
// process.
long StatusNumber(int pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

} // namespace vpt

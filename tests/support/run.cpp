#include "tests/support/run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vpt {

namespace {

std::vector<std::string> MergedEnv(const std::vector<std::string> &extra) {
  std::vector<std::string> out;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Forks and execs with `outFd` as stdout and stderr; returns the pid.
int StartChild(const std::string &program, const std::vector<std::string> &args,
               const std::string &cwd, int outFd, const std::vector<std::string> &env) {
  std::vector<std::string> envStrings = MergedEnv(env);
  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(outFd, 1);
    dup2(outFd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

} // namespace

std::string ToolPath(const std::string &name) {
  return std::string(VERIPORT_BIN_DIR) + "/" + name;
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult Run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::vector<std::string> &env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int pid = StartChild(program, args, cwd, fds[1], env);
  close(fds[1]);
  RunResult r;
  char buf[4096];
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
  int pid = StartChild(program, args, cwd, fd, env);
  close(fd);
  return pid;
}

} // namespace vpt

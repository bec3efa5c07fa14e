#include "tests/support/ser2net.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/telnetpeer.h"

namespace vpt {

namespace {

using namespace std::chrono_literals;

const std::string Program = "/usr/sbin/ser2net";

bool Runs(int &pid) {
  if (pid <= 0) return false;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) return true;
  pid = -1;
  return false;
}

void End(int &pid) {
  if (!Runs(pid)) return;
  kill(pid, SIGTERM);
  WaitChildFor(pid, 1000ms); // kills it after that
  pid = -1;
}

std::string Connection(const std::string &name, const std::string &accepter,
                       const std::string &device, const std::string &options) {
  return "connection: &" + name + "\n  accepter: " + accepter + "\n  connector: serialdev," +
         device + ",38400n81,local\n  options:\n    kickolduser: true\n" + options;
}

// Each line of `options` indented as one of the port's options.
std::string Indented(std::string_view options) {
  std::string out;
  while (!options.empty()) {
    std::size_t end = options.find('\n');
    std::string_view line = options.substr(0, end);
    if (!line.empty()) out += "    " + std::string(line) + "\n";
    options = end == std::string_view::npos ? std::string_view() : options.substr(end + 1);
  }
  return out;
}

// A new pty, raw, its slave reached through `link`; the master, -1 when
// there is none.
int Master(const std::string &link) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return -1;
  const char *slave = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  int fd = slave ? open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0 || symlink(slave, link.c_str()) != 0) {
    if (fd >= 0) close(fd);
    close(master);
    return -1;
  }
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  close(fd);
  return master;
}

// One way of the cable: what is read from one end waits here until the
// other takes it.
struct Way {
  int From, To;
  char Bytes[4096];
  std::size_t Count = 0, At = 0;
};

// A pty master reports a hang-up while no one has its slave open.
bool SlaveOpen(int master) {
  pollfd p = {master, 0, 0};
  return poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP);
}

// The cable's process: copies both ways until ser2net, having opened its
// end, lets go of it; then the door's end hangs up with it. Bytes for an
// end that is not open wait (the door's end between two doors).
[[noreturn]] void Cable(int doorEnd, int serverEnd) {
  Way ways[2] = {{doorEnd, serverEnd, {}, 0, 0}, {serverEnd, doorEnd, {}, 0, 0}};
  bool serverOpened = false;
  for (;;) {
    bool open[2] = {SlaveOpen(doorEnd), SlaveOpen(serverEnd)};
    if (open[1]) serverOpened = true;
    if (serverOpened && !open[1]) _exit(0);
    pollfd p[2];
    for (int i = 0; i < 2; i++) {
      Way &w = ways[i];
      bool reading = w.Count == 0;
      int fd = reading ? w.From : w.To;
      bool up = open[fd == doorEnd ? 0 : 1];
      p[i] = {up ? fd : -1, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    }
    // An end that is not open is looked at again soon.
    poll(p, 2, 20);
    for (Way &w : ways) {
      if (w.Count == 0) {
        ssize_t n = read(w.From, w.Bytes, sizeof w.Bytes);
        if (n > 0) {
          w.Count = static_cast<std::size_t>(n);
          w.At = 0;
        }
      }
      if (w.Count > 0) {
        ssize_t n = write(w.To, w.Bytes + w.At, w.Count);
        if (n > 0) {
          w.At += static_cast<std::size_t>(n);
          w.Count -= static_cast<std::size_t>(n);
        }
      }
    }
  }
}

std::string Version() {
  RunResult r = Run(Program, {"-v"}, "/");
  return r.ExitCode == 0 ? r.Output : std::string();
}

} // namespace

Ser2net::~Ser2net() {
  StopSer2net(*this);
}

std::string StartSer2net(Ser2net &s, const std::string &dir, const std::string &options) {
  if (access(Program.c_str(), X_OK) != 0)
    return "ser2net is not installed (Debian's ser2net; scripts/test.sh installs it as root)";
  std::string version = Version();
  if (version.find("version 4.") == std::string::npos)
    return "this test speaks ser2net 4.x's YAML; " + Program + " -v says: " + version;
  s.Dir = dir;
  mkdir(dir.c_str(), 0755);
  s.DoorDevice = dir + "/com1";
  std::string serverDevice = dir + "/ser2net-end";
  int doorEnd = Master(s.DoorDevice), serverEnd = Master(serverDevice);
  if (doorEnd < 0 || serverEnd < 0) {
    if (doorEnd >= 0) close(doorEnd);
    if (serverEnd >= 0) close(serverEnd);
    return "no pseudo-terminal for the cable";
  }
  pid_t parent = getpid();
  s.CablePid = fork();
  if (s.CablePid == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    Cable(doorEnd, serverEnd);
  }
  close(doorEnd);
  close(serverEnd);
  if (s.CablePid < 0) return "no process for the cable";

  s.TelnetPort = FreePort();
  s.RawPort = FreePort();
  std::string more = Indented(options);
  std::string config =
      "%YAML 1.1\n---\ndefault:\n  name: mdns\n  value: false\n" +
      Connection("telnet", "telnet,tcp,127.0.0.1," + std::to_string(s.TelnetPort), serverDevice,
                 more) +
      Connection("raw", "tcp,127.0.0.1," + std::to_string(s.RawPort), serverDevice, more);
  PutFile(dir + "/ser2net.yaml", config);
  // In the foreground with its own configuration and pid file; no UUCP
  // lock under /var/lock for a test's pty.
  LaunchOptions server;
  server.Program = Program;
  server.Args = {"-n", "-u", "-c", dir + "/ser2net.yaml", "-P", dir + "/ser2net.pid"};
  server.EndsWithTest = true;
  int out = open((dir + "/ser2net.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  server.Out = out;
  s.ServerPid = Launch(server);
  if (out >= 0) close(out);
  auto until = std::chrono::steady_clock::now() + 5s;
  while ((!Listening(s.TelnetPort) || !Listening(s.RawPort)) && Runs(s.ServerPid) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (!Listening(s.TelnetPort) || !Listening(s.RawPort)) {
    std::string why = "ser2net does not listen on 127.0.0.1:" + std::to_string(s.TelnetPort) +
                      " and :" + std::to_string(s.RawPort) + ": " + Ser2netOutput(s);
    StopSer2net(s);
    return why;
  }
  return "";
}

bool Ser2netRuns(Ser2net &s) {
  return Runs(s.ServerPid);
}

bool CableUp(Ser2net &s) {
  return Runs(s.CablePid);
}

std::string Ser2netOutput(const Ser2net &s) {
  return "ser2net: " + ReadFile(s.Dir + "/ser2net.txt");
}

void StopSer2net(Ser2net &s) {
  End(s.ServerPid);
  End(s.CablePid);
}

} // namespace vpt

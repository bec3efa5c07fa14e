// Debian's ser2net (4.x) between callers on TCP and a COM line, as a sysop
// bridges a serial port to the network. A cable of ours links two
// pseudo-terminals as a null-modem cable would: the door opens one end as
// its COM line, ser2net the other, which it serves on 127.0.0.1 as a
// telnet port and as a raw TCP port. A pty has no modem lines: when
// ser2net lets go of its end (its caller hung up), the cable hangs up the
// door's end, as DTR wired to DCD would show it. It carries one call.
// (socat, linking two ptys, blocks in a write to an end that takes nothing
// and then misses that end's close.)
#ifndef VERIPORT_TESTS_SUPPORT_SER2NET_H
#define VERIPORT_TESTS_SUPPORT_SER2NET_H

#include <string>

namespace vpt {

struct Ser2net {
  std::string Dir;        // its configuration, the cable's ends, ser2net's output
  std::string DoorDevice; // the door's end of the cable (VERIPORT_COMn)
  int TelnetPort = -1, RawPort = -1;
  int CablePid = -1, ServerPid = -1;

  Ser2net() = default;
  ~Ser2net();
  Ser2net(const Ser2net &) = delete;
  Ser2net &operator=(const Ser2net &) = delete;
};

// Starts the cable and ser2net in `dir`, with `options` (YAML lines, each
// "name: value") added to both ports' options. Empty when both run and
// ser2net listens on both ports; else why not, and nothing runs.
std::string StartSer2net(Ser2net &s, const std::string &dir, const std::string &options = "");
// ser2net, or the cable (its own process), still runs.
bool Ser2netRuns(Ser2net &s);
bool CableUp(Ser2net &s);
// What the two programs wrote, for a failure's report.
std::string Ser2netOutput(const Ser2net &s);
// Ends both (SIGTERM, SIGKILL after a second) and waits for them.
void StopSer2net(Ser2net &s);

} // namespace vpt

#endif

// Telnet test peers: a connected TCP pair on loopback (one end for the door,
// as a BBS hands it over, one for the test's caller), a caller that reads
// what the door sends and tells data from telnet commands, and a BBS of our
// own that runs the door for one caller.
#ifndef VERIPORT_TESTS_SUPPORT_TELNETPEER_H
#define VERIPORT_TESTS_SUPPORT_TELNETPEER_H

#include <chrono>
#include <string>
#include <vector>

namespace vpt {

struct TcpPair {
  int Door = -1;   // blocking, inheritable (not close-on-exec)
  int Caller = -1; // non-blocking, close-on-exec
};
// Checks every step; both -1 on failure.
TcpPair ConnectedPair();
// A port on 127.0.0.1 that was free a moment ago.
int FreePort();
// True once something listens on 127.0.0.1:`port`, so that a client
// connects to the server, not too early.
bool Listening(int port);
// A caller's connection to 127.0.0.1:`port`, non-blocking, close-on-exec,
// with a receive buffer of `receiveBuffer` bytes (0: the system's); -1
// when it does not connect.
int Dial(int port, int receiveBuffer = 0);

// What a telnet client makes of the bytes it received.
struct TelnetView {
  std::string Data;                  // data bytes, IAC IAC as one 255
  std::vector<std::string> Commands; // each IAC sequence whole, as sent
};
TelnetView ParseTelnet(const std::string &raw);
// "IAC <verb> <option>" as bytes.
std::string TelnetCommand(int verb, int option);
constexpr int TnWill = 251, TnWont = 252, TnDo = 253, TnDont = 254;

struct TelnetCaller {
  int Fd = -1;
  std::string Raw;
  bool Gone = false; // the door's end closed or shut down
};
// Reads what arrives within `wait`.
void Pump(TelnetCaller &c, std::chrono::milliseconds wait);
void Send(TelnetCaller &c, const std::string &bytes);
// Pumps until `text` is in the data after byte `from` of it (escape
// sequences left in); the position after it, or npos on time-out.
std::size_t WaitForData(TelnetCaller &c, const std::string &text, std::size_t from = 0,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(8000));
// Pumps until the door's end is gone; false on time-out.
bool WaitGone(TelnetCaller &c, std::chrono::milliseconds timeout);

// Our BBS: runs `program` in `cwd` with `env` added, the door's end of the
// connection at descriptor `fd` (VERIPORT_COM1=telnet-fd:<fd>) or, with
// fd -1, on standard input and output (VERIPORT_COM1=stdio; standard error
// to `errPath`), with `args`. Keeps its own copy of the connection, as a
// BBS does. The child's pid.
int RunDoorOnConnection(const std::string &program, const std::string &cwd, int connection, int fd,
                        const std::vector<std::string> &env, const std::string &errPath = "",
                        const std::vector<std::string> &args = {});
// Our BBS of the kind that writes DOOR32.SYS: as RunDoorOnConnection with
// a descriptor, but no VERIPORT_COM1 is set (unless `env` sets it) and
// standard error goes to `errPath`; with `connection` -1, descriptor `fd`
// is closed.
int RunDoorHandingOver(const std::string &program, const std::string &cwd, int connection, int fd,
                       const std::vector<std::string> &env, const std::string &errPath = "",
                       const std::vector<std::string> &args = {});

} // namespace vpt

#endif

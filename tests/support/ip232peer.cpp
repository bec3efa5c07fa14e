/*
 * Plays a modem behind a TCP port on the loopback address, for one connection. A worker thread
 * accepts it and splits the stream: 0xFF opens a pair, which is either a data byte 0xFF or a line
 * state, and the rest is plain data. Data forms command lines until a dial result starting with
 * CONNECT puts the peer online; from then on it is recorded as the caller's. The test's thread
 * watches through copies of the record and sends under the same lock as the worker. StopPeer must
 * come last, as it frees the peer.
 */
#include "tests/support/ip232peer.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vpt {

// Script and Port are set before the worker starts and do not change afterwards, so they are read
// without the lock. NextResult, Escape and CommandLine belong to the worker alone.
struct Ip232Peer {
  PeerScript Script;
  int Listener = -1;
  int Conn = -1;
  int Port = 0;
  std::mutex Lock; // guards Rec, Conn and the writes
  PeerRecord Rec;
  std::size_t NextResult = 0;
  bool Escape = false;     // the last byte read opened a pair
  std::string CommandLine; // command-mode characters so far
  std::atomic<bool> Stop{false};
  std::thread Worker;
};

namespace {

void WriteAll(int fd, const std::string &bytes) {
  std::size_t at = 0;
  while (fd >= 0 && at < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole test process.
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::string StateBytes(bool dcd, bool ri) {
  // DCD is bit 0 and RI bit 1: DCD alone gives FF 01, both give FF 03. The braces build a
  // two-character string, so a zero state is kept too.
  return std::string{'\xFF', static_cast<char>((dcd ? 1 : 0) | (ri ? 2 : 0))};
}

// Under the lock.
void SetDcdLocked(Ip232Peer *p, bool dcd) {
  p->Rec.Dcd = dcd;
  WriteAll(p->Conn, StateBytes(dcd, false));
}

bool IsDial(const std::string &line) {
  return line.size() >= 3 && (line[2] == 'D' || line[2] == 'd');
}

// A command line ended by CR, in command mode. Under the lock; the result
// of a dial comes after the scripted delay, which is slept unlocked.
void Command(Ip232Peer *p, std::unique_lock<std::mutex> &held) {
  std::string line = p->CommandLine;
  p->CommandLine.clear();
  // Other lines get no answer and are not recorded; the mixed case "At" counts as one of them.
  if (line.size() < 2 || (line.compare(0, 2, "AT") != 0 && line.compare(0, 2, "at") != 0)) return;
  p->Rec.Commands.push_back(line);
  if (!IsDial(line)) {
    WriteAll(p->Conn, "\r\nOK\r\n");
    return;
  }
  // Each dial uses up one scripted result; when they run out, the answer is NO CARRIER.
  std::string result = p->NextResult < p->Script.DialResults.size()
                           ? p->Script.DialResults[p->NextResult++]
                           : "NO CARRIER";
  // Snapshots and sends from the test go on during the delay. The worker itself reads nothing
  // meanwhile, so a DTR drop sent now is handled only after the result.
  held.unlock();
  std::this_thread::sleep_for(p->Script.ResultDelay);
  held.lock();
  for (const std::string &before : p->Script.BeforeResult)
    WriteAll(p->Conn, "\r\n" + before + "\r\n");
  WriteAll(p->Conn, "\r\n" + result + "\r\n");
  // The result text goes out before the DCD change, and "CONNECT 2400" counts as well since only
  // the first seven characters are compared.
  if (result.compare(0, 7, "CONNECT") == 0) {
    SetDcdLocked(p, true);
    p->Rec.Online = true;
  }
}

void DataByte(Ip232Peer *p, unsigned char b, std::unique_lock<std::mutex> &held) {
  p->Rec.Events.push_back({PeerEvent::Data, b});
  p->Rec.Data += static_cast<char>(b);
  if (p->Rec.Online) {
    p->Rec.CallerData += static_cast<char>(b);
    return;
  }
  // LF is skipped, so a line ended by CR LF does not leave an LF at the head of the next command.
  if (b == '\r')
    Command(p, held);
  else if (b != '\n')
    p->CommandLine += static_cast<char>(b);
}

void StateByte(Ip232Peer *p, unsigned char b) {
  if (b == 0) {
    p->Rec.Events.push_back({PeerEvent::DtrLow, b});
    // Going offline also returns the peer to command mode, with an empty command line. The DTR
    // event is recorded even when nothing hangs up.
    if (p->Script.HangUpOnDtrLow && p->Rec.Online) {
      p->Rec.Online = false;
      p->CommandLine.clear();
      SetDcdLocked(p, false);
    }
  } else if (b == 1) {
    p->Rec.Events.push_back({PeerEvent::DtrHigh, b});
  } else {
    p->Rec.Events.push_back({PeerEvent::OtherState, b});
  }
}

void Serve(Ip232Peer *p) {
  while (!p->Stop) {
    pollfd a = {p->Listener, POLLIN, 0};
    // The short timeout lets the loop notice Stop even if nobody ever connects.
    if (poll(&a, 1, 20) <= 0) continue;
    int c = accept4(p->Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Conn and the first state pair are set and sent under one lock, so nothing the test sends can
    // get ahead of that pair.
    std::lock_guard<std::mutex> g(p->Lock);
    p->Conn = c;
    p->Rec.Connected = true;
    if (p->Script.StateAtConnect >= 0) {
      p->Rec.Dcd = (p->Script.StateAtConnect & 1) != 0;
      WriteAll(c, std::string{'\xFF', static_cast<char>(p->Script.StateAtConnect)});
    }
    break;
  }
  char buf[4096];
  while (!p->Stop) {
    int fd;
    {
      std::lock_guard<std::mutex> g(p->Lock);
      fd = p->Conn;
    }
    if (fd < 0) return;
    pollfd r = {fd, POLLIN, 0};
    if (poll(&r, 1, 20) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Held for the whole chunk, apart from a dial's delay, so that a snapshot does not see a chunk
    // half recorded.
    std::unique_lock<std::mutex> held(p->Lock);
    if (n <= 0) {
      // Conn is left open here; StopPeer closes it after the join.
      p->Rec.Gone = true;
      p->Rec.Events.push_back({PeerEvent::Closed, 0});
      return;
    }
    p->Rec.Raw.append(buf, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      auto b = static_cast<unsigned char>(buf[i]);
      // Escape outlives the read, so a pair split between two chunks still joins up. 41 FF FF FF
      // 00 gives data 41, data FF and state 0.
      if (!p->Escape && b == 0xFF) {
        p->Escape = true;
      } else if (p->Escape) {
        p->Escape = false;
        if (b == 0xFF)
          DataByte(p, b, held);
        else
          StateByte(p, b);
      } else {
        DataByte(p, b, held);
      }
    }
  }
}

} // namespace

Ip232Peer *StartPeer(const PeerScript &script) {
  auto *p = new Ip232Peer;
  p->Script = script;
  p->Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back, so parallel
  // tests do not collide.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (p->Listener < 0 || bind(p->Listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      listen(p->Listener, 1) != 0 ||
      getsockname(p->Listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    if (p->Listener >= 0) close(p->Listener);
    delete p;
    return nullptr;
  }
  p->Port = ntohs(a.sin_port);
  p->Worker = std::thread(Serve, p);
  return p;
}

int PeerPort(Ip232Peer *p) {
  return p->Port;
}

// The returned descriptor is the caller's to close. The connection may stand before the worker has
// accepted it.
int ConnectToPeer(Ip232Peer *p) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(PeerPort(p)));
  int connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  EXPECT_EQ(connected, 0);
  if (connected == 0) return fd;
  close(fd);
  return -1;
}

// The socket is bound but does not listen, so connections are refused; it stays open so that the
// port is not given to anything else.
int RefusedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  return ntohs(a.sin_port);
}

std::string PeerSetting(Ip232Peer *p) {
  return "ip232:127.0.0.1:" + std::to_string(p->Port);
}

PeerRecord PeerSnapshot(Ip232Peer *p) {
  std::lock_guard<std::mutex> g(p->Lock);
  return p->Rec;
}

// `ready` runs on a copy, without the lock, and at least once even with a zero timeout.
bool WaitForPeer(Ip232Peer *p, const std::function<bool(const PeerRecord &)> &ready,
                 std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready(PeerSnapshot(p))) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PeerSendData(Ip232Peer *p, const std::string &bytes) {
  std::string wire;
  for (char c : bytes) {
    wire += c;
    // A data byte 0xFF is doubled, or the reader would take it for the start of a state pair.
    // PeerSendRaw takes the lock, which must not be held here already.
    if (c == '\xFF') wire += c;
  }
  PeerSendRaw(p, wire);
}

// Until the worker has accepted, Conn is -1 and the bytes are dropped: wait for Connected in the
// record first.
void PeerSendRaw(Ip232Peer *p, const std::string &bytes) {
  std::lock_guard<std::mutex> g(p->Lock);
  WriteAll(p->Conn, bytes);
}

void PeerSendState(Ip232Peer *p, bool dcd, bool ri) {
  std::lock_guard<std::mutex> g(p->Lock);
  p->Rec.Dcd = dcd;
  WriteAll(p->Conn, StateBytes(dcd, ri));
}

// The descriptor stays ours until StopPeer, so that the worker never polls
// a number that has been given to something else.
void PeerDisconnect(Ip232Peer *p) {
  std::lock_guard<std::mutex> g(p->Lock);
  // The shutdown wakes the worker's poll; its recv then returns 0 and it records Closed.
  if (p->Conn >= 0) shutdown(p->Conn, SHUT_RDWR);
}

void StopPeer(Ip232Peer *p) {
  if (!p) return;
  p->Stop = true;
  // The join comes before the closes and the delete because the worker uses both descriptors and
  // the peer itself. It may have to wait out a dial's delay.
  if (p->Worker.joinable()) p->Worker.join();
  if (p->Conn >= 0) close(p->Conn);
  if (p->Listener >= 0) close(p->Listener);
  delete p;
}

std::string WithoutEscapes(const std::string &raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      // Stops on the final byte, which the outer loop then steps over: ESC [1;31mHi gives "Hi". A
      // sequence cut off by the end is dropped, while an ESC without a bracket is kept.
      while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~'))
        ++i;
      continue;
    }
    out += raw[i];
  }
  return out;
}

} // namespace vpt

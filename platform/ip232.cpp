// The ip232 line: the serial driver's buffers and checks over a socket, with
// the in-band escapes added on the way out and taken off on the way in.
//
// Like the device line, checks are cached (the socket is read at most once
// per millisecond, and again after a wait) and output leaves in large
// writes. Reading is what brings line-state changes in, so the waits read
// too: a socket left holding only a DCD change would wake them for ever.
#include "platform/ip232.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/txqueue.h"
#include "platform/wait.h"

namespace vp::ip232 {
namespace {

constexpr std::uint8_t Escape = 255;
constexpr std::uint8_t DtrLowState = 0, DtrHighState = 1;
constexpr std::uint8_t DcdBit = 1, RiBit = 2;

constexpr std::string_view HostForm = "ip232:";
constexpr std::string_view FdForm = "ip232-fd:";

constexpr std::size_t RxCapacity = 4096;
constexpr std::int64_t CloseDrainMs = 2000;
constexpr int ConnectTimeoutMs = 5000;
// Reads per check: enough to empty the socket, bounded against a flood.
constexpr int ReadsPerCheck = 16;

struct Link {
  int Fd = -1;
  // The far end closed or the connection broke; nothing will come again.
  bool Closed = false;

  txq::Queue Tx;
  // The last byte sent was the 255 of a pair; its second byte is still ours.
  bool TxMidPair = false;

  // Received data, already unescaped; a ring, since line states keep coming
  // in while the door leaves data unread.
  std::uint8_t Rx[RxCapacity];
  std::size_t RxHead = 0, RxCount = 0;
  // A read ended on the 255 of a pair.
  bool RxEscape = false;

  bool Dcd = true;
  bool Ri = false;

  std::int64_t CheckedAt = 0;
  bool CheckFresh = false;
};

Link K;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A decimal number of 1 to 9 digits; -1 otherwise.
long Number(std::string_view s) {
  if (s.empty() || s.size() > 9) return -1;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

void MarkClosed() {
  K.Closed = true;
  K.Dcd = false;
  K.Ri = false;
  txq::Clear(K.Tx);
  // A closed socket is always readable; the waits must not wake on it.
  if (wait::LineFd() == K.Fd) wait::SetLineFd(-1);
}

void Flush() {
  K.Tx.SinceAttempt = 0;
  if (K.Fd < 0 || K.Closed || txq::Pending(K.Tx) == 0) return;
  ssize_t n;
  do {
    n = send(K.Fd, K.Tx.Bytes + K.Tx.Start, txq::Pending(K.Tx), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i)
      K.TxMidPair = K.TxMidPair ? false : K.Tx.Bytes[K.Tx.Start + i] == Escape;
    txq::Sent(K.Tx, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    MarkClosed();
  }
}

// Appends a byte or a pair whole; waits (sleeping) while there is no room.
void Queue(const std::uint8_t *bytes, std::size_t n) {
  if (K.Fd < 0 || K.Closed) return;
  txq::MakeRoom(K.Tx, n, Flush, [] { return K.Closed; });
  if (K.Closed) return;
  if (txq::Put(K.Tx, bytes, n)) Flush();
}

void Deliver(std::uint8_t byte) {
  // A full buffer loses data as a serial port's overrun would; the line
  // states behind it still count.
  if (K.RxCount == RxCapacity) return;
  K.Rx[(K.RxHead + K.RxCount) % RxCapacity] = byte;
  ++K.RxCount;
}

void Decode(const std::uint8_t *raw, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    if (!K.RxEscape) {
      if (b == Escape)
        K.RxEscape = true;
      else
        Deliver(b);
      continue;
    }
    K.RxEscape = false;
    if (b == Escape) {
      Deliver(Escape);
    } else {
      K.Dcd = (b & DcdBit) != 0;
      K.Ri = (b & RiBit) != 0;
    }
  }
}

// Takes in everything the socket holds now.
void Receive() {
  K.CheckedAt = clock::Millis();
  K.CheckFresh = false;
  if (K.Fd < 0 || K.Closed) return;
  std::uint8_t raw[4096];
  for (int reads = 0; reads < ReadsPerCheck; ++reads) {
    ssize_t n;
    do {
      n = recv(K.Fd, raw, sizeof raw, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      Decode(raw, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof raw) return;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) MarkClosed();
    return;
  }
}

void ReceiveIfDue() {
  if (K.CheckFresh || clock::Millis() != K.CheckedAt) Receive();
}

// Keys, echoes and modem commands go one at a time; they must not wait for
// more to join them (a byte held back counts as the line still sending).
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connected stream socket, or -1.
int TakeInherited(std::string_view number) {
  long fd = Number(number);
  if (fd < 0) return -1;
  int d = static_cast<int>(fd);
  struct stat st;
  if (fstat(d, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(d, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return -1;
  sockaddr_storage peer;
  socklen_t peerLen = sizeof peer;
  if (getpeername(d, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0) return -1;
  NoDelay(d);
  return d;
}

// Waits for a non-blocking connect to finish; true when it succeeded.
bool Connected(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, ConnectTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

// HOST:PORT, the host possibly an IPv6 address in brackets; -1 on failure.
int Connect(std::string_view where) {
  std::size_t colon = where.rfind(':');
  if (colon == std::string_view::npos) return -1;
  std::string_view host = where.substr(0, colon), port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  long portNumber = Number(port);
  if (host.empty() || portNumber < 1 || portNumber > 65535) return -1;
  char hostName[256], portName[8];
  if (host.size() >= sizeof hostName) return -1;
  std::memcpy(hostName, host.data(), host.size());
  hostName[host.size()] = 0;
  std::memcpy(portName, port.data(), port.size());
  portName[port.size()] = 0;

  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (getaddrinfo(hostName, portName, &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool ok =
        connect(fd, a->ai_addr, a->ai_addrlen) == 0 || (errno == EINPROGRESS && Connected(fd));
    if (!ok) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) NoDelay(fd);
  return fd;
}

void Reset() {
  K.Closed = false;
  txq::Clear(K.Tx);
  K.TxMidPair = false;
  K.RxHead = K.RxCount = 0;
  K.RxEscape = false;
  K.Dcd = true;
  K.Ri = false;
  K.CheckFresh = true;
}

} // namespace

bool Names(std::string_view setting) {
  return StartsWith(setting, HostForm) || StartsWith(setting, FdForm);
}

bool Open(std::string_view setting) {
  if (K.Fd >= 0) Close();
  int fd = -1;
  if (StartsWith(setting, FdForm))
    fd = TakeInherited(setting.substr(FdForm.size()));
  else if (StartsWith(setting, HostForm))
    fd = Connect(setting.substr(HostForm.size()));
  if (fd < 0) return false;
  K.Fd = fd;
  Reset();
  SetDtr(true);
  wait::SetLineFd(fd);
  return true;
}

void Close() {
  if (K.Fd < 0) return;
  std::int64_t deadline = clock::Millis() + CloseDrainMs;
  for (;;) {
    Flush();
    if (txq::Pending(K.Tx) == 0 || K.Closed || clock::Millis() >= deadline) break;
    wait::ForOutput(10);
  }
  if (wait::LineFd() == K.Fd) wait::SetLineFd(-1);
  close(K.Fd);
  K.Fd = -1;
  Reset();
}

bool IsOpen() {
  return K.Fd >= 0;
}

void PutChar(std::uint8_t byte) {
  if (byte == Escape) {
    const std::uint8_t pair[2] = {Escape, Escape};
    Queue(pair, 2);
  } else {
    Queue(&byte, 1);
  }
}

std::uint8_t GetChar() {
  for (;;) {
    if (K.RxCount > 0) {
      std::uint8_t b = K.Rx[K.RxHead];
      K.RxHead = (K.RxHead + 1) % RxCapacity;
      --K.RxCount;
      return b;
    }
    Receive();
    if (K.RxCount > 0) continue;
    if (K.Fd < 0 || K.Closed) return 0;
    wait::ForInput(1);
  }
}

bool CarrierDetect() {
  if (K.Fd < 0 || K.Closed) return false;
  ReceiveIfDue();
  return K.Dcd && !K.Closed;
}

bool RingIndicator() {
  if (K.Fd < 0 || K.Closed) return false;
  ReceiveIfDue();
  return K.Ri;
}

bool ReceiveReady() {
  if (K.RxCount > 0) return true;
  if (K.Fd < 0 || K.Closed) return false;
  ReceiveIfDue();
  return K.RxCount > 0;
}

bool TransmitEmpty() {
  // Our own queue is not the line: only what the socket still holds is.
  Flush();
  if (txq::Pending(K.Tx) != 0) return false;
  if (K.Fd < 0 || K.Closed) return true;
  // Bytes the kernel has not sent yet; sent but unacknowledged ones have
  // left, as bytes out of a UART have.
  int unsent = 0;
  if (ioctl(K.Fd, SIOCOUTQNSD, &unsent) != 0) return true;
  return unsent == 0;
}

void SetDtr(bool raise) {
  const std::uint8_t command[2] = {Escape, raise ? DtrHighState : DtrLowState};
  Queue(command, 2);
  // The modem acts on DTR at once; so must the stream.
  Flush();
}

void PurgeOutput() {
  std::uint8_t kept[3];
  std::size_t n = KeptOnPurge(K.Tx.Bytes + K.Tx.Start, txq::Pending(K.Tx), K.TxMidPair, kept);
  txq::Clear(K.Tx);
  txq::Put(K.Tx, kept, n);
  if (n) Flush();
}

void PurgeInput() {
  // Whatever has arrived goes, but a line state in it still counts.
  Receive();
  K.RxHead = K.RxCount = 0;
}

void Pump() {
  Flush();
  Receive();
  K.CheckFresh = true;
}

std::size_t KeptOnPurge(const std::uint8_t *unsent, std::size_t n, bool midPair,
                        std::uint8_t *kept) {
  std::size_t k = 0, i = 0;
  if (midPair && n > 0) kept[k++] = unsent[i++];
  int dtr = -1;
  while (i < n) {
    if (unsent[i] != Escape) {
      ++i;
      continue;
    }
    if (i + 1 < n && unsent[i + 1] != Escape) dtr = unsent[i + 1];
    i += 2;
  }
  if (dtr >= 0) {
    kept[k++] = Escape;
    kept[k++] = static_cast<std::uint8_t>(dtr);
  }
  return k;
}

} // namespace vp::ip232

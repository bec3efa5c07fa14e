// The serial line on a Linux terminal device.
//
// The door polls the line for every character it prints and every key poll,
// so the checks here are cached: the device is asked at most once per
// millisecond, and again as soon as a wait has passed. Output collects in our
// transmit buffer and leaves in large writes.
//
// A port set to an ip232 line is a socket instead (platform/ip232); while
// one is open, every operation goes there.
#include "platform/serial.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/ip232.h"
#include "platform/txqueue.h"
#include "platform/wait.h"

namespace vp::serial {
namespace {

constexpr std::size_t RxCapacity = 4096;
constexpr std::int64_t DeinitDrainMs = 2000;
// Beyond the bytes' own time on the wire, what a line change waits for
// them at most (a stuck line must not hold the door).
constexpr std::int64_t DrainMarginMs = 500;
constexpr unsigned DefaultRate = 19200;

struct Speed {
  unsigned Rate;
  speed_t Code;
};
constexpr Speed Speeds[] = {{300, B300},     {600, B600},      {1200, B1200},   {2400, B2400},
                            {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                            {57600, B57600}, {115200, B115200}};

struct Line {
  int Fd = -1;
  // A pseudo-terminal has no modem-control lines: carrier is the far end
  // being open, DTR does nothing.
  bool NoModemLines = false;
  // The device was hung up (far end of a pty closed, or a vhangup); nothing
  // will ever come again.
  bool HungUp = false;
  unsigned Rate = DefaultRate; // bits per second, for the drain's bound

  txq::Queue Tx;

  std::uint8_t Rx[RxCapacity];
  std::size_t RxStart = 0, RxEnd = 0;

  // Caches of the device checks; a check is due when the millisecond
  // changed or a wait happened since.
  std::int64_t CarrierCheckedAt = 0;
  bool CarrierFresh = false;
  bool Carrier = true;
  std::int64_t ReadCheckedAt = 0;
  bool ReadFresh = false;
};

Line L;

void MarkHungUp() {
  L.HungUp = true;
  L.Carrier = false;
  txq::Clear(L.Tx);
  // A hung-up descriptor is always readable; the waits must not wake on it.
  if (wait::LineFd() == L.Fd) wait::SetLineFd(-1);
}

// Writes as much as the device takes now, in one call.
void Flush() {
  L.Tx.SinceAttempt = 0;
  if (L.Fd < 0 || L.HungUp || txq::Pending(L.Tx) == 0) return;
  ssize_t n;
  do {
    n = write(L.Fd, L.Tx.Bytes + L.Tx.Start, txq::Pending(L.Tx));
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    txq::Sent(L.Tx, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    MarkHungUp();
  }
}

// Reads what the device has into an empty receive buffer.
void ReadNow() {
  L.ReadCheckedAt = clock::Millis();
  L.ReadFresh = false;
  if (L.Fd < 0 || L.HungUp || L.RxEnd > L.RxStart) return;
  L.RxStart = L.RxEnd = 0;
  ssize_t n;
  do {
    n = read(L.Fd, L.Rx, RxCapacity);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    L.RxEnd = static_cast<std::size_t>(n);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // End of file or EIO: the device was hung up.
    MarkHungUp();
  }
}

bool ReadDue() {
  return L.ReadFresh || clock::Millis() != L.ReadCheckedAt;
}

void CheckCarrierNow() {
  L.CarrierCheckedAt = clock::Millis();
  L.CarrierFresh = false;
  if (L.Fd < 0 || L.HungUp) {
    L.Carrier = false;
    return;
  }
  if (!L.NoModemLines) {
    int status = 0;
    if (ioctl(L.Fd, TIOCMGET, &status) == 0) {
      L.Carrier = (status & TIOCM_CD) != 0;
    } else if (errno == EIO) {
      MarkHungUp();
    }
    return;
  }
  pollfd p = {L.Fd, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) MarkHungUp();
}

// Bytes the device holds that have not gone out on the wire yet.
std::size_t DeviceQueued() {
  int queued = 0;
  if (L.Fd < 0 || L.HungUp || ioctl(L.Fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// Milliseconds `bytes` take on the wire (10 bits each).
std::int64_t WireMs(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes) * 10000 / L.Rate;
}

// Hands every queued byte to the device and waits until the device has sent
// them (what tcdrain does, but bounded): a line change must come after the
// bytes before it, or a modem that hangs up on DTR loses them.
void DrainLine() {
  if (L.Fd < 0 || L.HungUp) return;
  std::int64_t deadline =
      clock::Millis() + WireMs(txq::Pending(L.Tx) + DeviceQueued()) + DrainMarginMs;
  for (;;) {
    Flush();
    std::size_t ours = txq::Pending(L.Tx), device = DeviceQueued();
    std::int64_t left = deadline - clock::Millis();
    if ((ours == 0 && device == 0) || L.HungUp || left <= 0) return;
    if (ours > 0) {
      wait::ForOutput(static_cast<unsigned>(left < 10 ? left : 10));
    } else {
      // The device sends on its own; sleep about the time it needs.
      std::int64_t ms = WireMs(device) + 1;
      clock::Sleep(static_cast<unsigned>(ms < left ? ms : left));
    }
  }
}

void SetModemLine(int bit, bool raise) {
  if (L.Fd < 0 || L.NoModemLines || L.HungUp) return;
  ioctl(L.Fd, raise ? TIOCMBIS : TIOCMBIC, &bit);
}

unsigned RateOf(speed_t code) {
  for (const Speed &s : Speeds)
    if (s.Code == code) return s.Rate;
  return DefaultRate;
}

std::string DevicePath(int portIndex) {
  std::string name = "VERIPORT_COM" + std::to_string(portIndex + 1);
  if (const char *v = std::getenv(name.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(portIndex);
}

void ResetBuffers() {
  txq::Clear(L.Tx);
  L.RxStart = L.RxEnd = 0;
  L.CarrierFresh = L.ReadFresh = true;
  L.Carrier = true;
}

} // namespace

bool Init(int portIndex) {
  Deinit();
  if (portIndex < 0) return false;
  std::string path = DevicePath(portIndex);
  if (ip232::Names(path)) return ip232::Open(path);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    close(fd);
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  L.Fd = fd;
  L.Rate = RateOf(cfgetospeed(&t));
  L.HungUp = false;
  int status = 0;
  L.NoModemLines = ioctl(fd, TIOCMGET, &status) != 0 && (errno == ENOTTY || errno == EINVAL);
  ResetBuffers();
  SetModemLine(TIOCM_DTR, true);
  wait::SetLineFd(fd);
  return true;
}

void Deinit() {
  if (ip232::IsOpen()) ip232::Close();
  if (L.Fd < 0) return;
  std::int64_t deadline = clock::Millis() + DeinitDrainMs;
  for (;;) {
    Flush();
    if (txq::Pending(L.Tx) == 0 || L.HungUp || clock::Millis() >= deadline) break;
    wait::ForOutput(10);
  }
  if (wait::LineFd() == L.Fd) wait::SetLineFd(-1);
  close(L.Fd);
  L.Fd = -1;
  L.HungUp = false;
  ResetBuffers();
}

bool IsOpen() {
  return L.Fd >= 0 || ip232::IsOpen();
}

LineSettings DecodeParams(std::uint8_t parameterByte) {
  static const unsigned Rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  // 10 is no parity as well as 00.
  static const char Parities[4] = {'N', 'O', 'N', 'E'};
  return {Rates[(parameterByte >> 5) & 7], Parities[(parameterByte >> 3) & 3],
          5 + (parameterByte & 3), (parameterByte & 4) ? 2 : 1};
}

// An ip232 line has no speed to set.
void SetParams(std::uint8_t parameterByte) {
  if (L.Fd < 0 || L.HungUp) return;
  LineSettings s = DecodeParams(parameterByte);
  // What was printed before goes out at the rate it was printed at.
  DrainLine();
  termios t;
  if (tcgetattr(L.Fd, &t) != 0) return;
  speed_t speed = B19200;
  for (const Speed &r : Speeds)
    if (r.Rate == s.Rate) speed = r.Code;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE);
  if (s.Parity == 'O') t.c_cflag |= PARENB | PARODD;
  if (s.Parity == 'E') t.c_cflag |= PARENB;
  if (s.StopBits == 2) t.c_cflag |= CSTOPB;
  static const tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= Sizes[s.DataBits - 5];
  tcsetattr(L.Fd, TCSANOW, &t);
  L.Rate = s.Rate;
}

void PutChar(std::uint8_t byte) {
  if (ip232::IsOpen()) return ip232::PutChar(byte);
  if (L.Fd < 0 || L.HungUp) return;
  txq::MakeRoom(L.Tx, 1, Flush, [] { return L.HungUp; });
  if (L.HungUp) return;
  if (txq::Put(L.Tx, &byte, 1)) Flush();
}

std::uint8_t GetChar() {
  if (ip232::IsOpen()) return ip232::GetChar();
  for (;;) {
    if (L.RxEnd > L.RxStart) return L.Rx[L.RxStart++];
    ReadNow();
    if (L.RxEnd > L.RxStart) continue;
    // Nothing will ever arrive on a hung-up line.
    if (L.Fd < 0 || L.HungUp) return 0;
    wait::ForInput(1);
  }
}

bool CarrierDetect() {
  if (ip232::IsOpen()) return ip232::CarrierDetect();
  if (L.Fd < 0 || L.HungUp) return false;
  if (L.CarrierFresh || clock::Millis() != L.CarrierCheckedAt) CheckCarrierNow();
  return L.Carrier;
}

bool ReceiveReady() {
  if (ip232::IsOpen()) return ip232::ReceiveReady();
  if (L.RxEnd > L.RxStart) return true;
  if (L.Fd < 0 || L.HungUp) return false;
  if (ReadDue()) ReadNow();
  return L.RxEnd > L.RxStart;
}

bool TransmitEmpty() {
  if (ip232::IsOpen()) return ip232::TransmitEmpty();
  // Our own queue is not the line: what the device takes now is no longer
  // ours to wait for, and only what it still holds is the line sending.
  Flush();
  if (txq::Pending(L.Tx) != 0) return false;
  return DeviceQueued() == 0;
}

void SetDtr(bool raise) {
  if (ip232::IsOpen()) return ip232::SetDtr(raise);
  DrainLine();
  SetModemLine(TIOCM_DTR, raise);
}

void PurgeOutput() {
  if (ip232::IsOpen()) return ip232::PurgeOutput();
  txq::Clear(L.Tx);
  if (L.Fd >= 0 && !L.HungUp) tcflush(L.Fd, TCOFLUSH);
}

void PurgeInput() {
  if (ip232::IsOpen()) return ip232::PurgeInput();
  L.RxStart = L.RxEnd = 0;
  if (L.Fd >= 0 && !L.HungUp) tcflush(L.Fd, TCIFLUSH);
}

void Pump() {
  if (ip232::IsOpen()) return ip232::Pump();
  // Called before and around waits: the next checks ask the device again.
  L.CarrierFresh = L.ReadFresh = true;
  Flush();
}

} // namespace vp::serial

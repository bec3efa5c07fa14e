#include "platform/serialdevice.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/wait.h"

namespace vp::serialdevice {
namespace {

// Beyond the bytes' own time on the wire, what a line change waits for
// them at most (a stuck line must not hold the door).
constexpr std::int64_t DrainMarginMs = 500;
constexpr unsigned DefaultRate = 19200;
// How often a wait looks at a real line's carrier.
constexpr unsigned CarrierCheckMs = 250;

struct Speed {
  unsigned Rate;
  speed_t Code;
};
constexpr Speed Speeds[] = {{300, B300},     {600, B600},      {1200, B1200},   {2400, B2400},
                            {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                            {57600, B57600}, {115200, B115200}};

std::size_t Unsent(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

long WriteNow(int fd, const std::uint8_t *bytes, std::size_t n) {
  ssize_t r;
  do {
    r = write(fd, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) return r;
  return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

// End of file or EIO: the device was hung up.
long ReadNow(int fd, std::uint8_t *bytes, std::size_t n) {
  ssize_t r;
  do {
    r = read(fd, bytes, n);
  } while (r < 0 && errno == EINTR);
  if (r > 0) return r;
  return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

struct Device {
  line::Port P{WriteNow, ReadNow, Unsent};
  // A pseudo-terminal has no modem-control lines: carrier is the far end
  // being open, DTR does nothing.
  bool NoModemLines = false;
  unsigned Rate = DefaultRate; // bits per second, for the drain's bound
  bool Carrier = true;
  std::int64_t CarrierCheckedAt = 0;
  bool CarrierFresh = true;
};

Device TheDevice;

void CheckCarrierNow() {
  TheDevice.CarrierCheckedAt = clock::Millis();
  TheDevice.CarrierFresh = false;
  if (!TheDevice.NoModemLines) {
    int status = 0;
    if (ioctl(TheDevice.P.Fd, TIOCMGET, &status) == 0)
      TheDevice.Carrier = (status & TIOCM_CD) != 0;
    else if (errno == EIO)
      line::MarkGone(TheDevice.P);
    return;
  }
  pollfd p = {TheDevice.P.Fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
    line::MarkGone(TheDevice.P);
}

// Milliseconds `bytes` take on the wire (10 bits each).
std::int64_t WireMs(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes) * 10000 / TheDevice.Rate;
}

// Hands every queued byte to the device and waits until the device has sent
// them (what tcdrain does, but bounded by their time at the line's rate): a
// line change must come after the bytes before it, or a modem that hangs
// up on DTR loses them.
void DrainLine() {
  if (!line::Usable(TheDevice.P)) return;
  line::Drain(TheDevice.P,
              WireMs(txq::Pending(TheDevice.P.Tx) + Unsent(TheDevice.P.Fd)) + DrainMarginMs);
}

void SetModemLine(int bit, bool raise) {
  if (!line::Usable(TheDevice.P) || TheDevice.NoModemLines) return;
  ioctl(TheDevice.P.Fd, raise ? TIOCMBIS : TIOCMBIC, &bit);
}

unsigned RateOf(speed_t code) {
  for (const Speed &s : Speeds)
    if (s.Code == code) return s.Rate;
  return DefaultRate;
}

void Put(std::uint8_t byte) {
  line::Queue(TheDevice.P, &byte, 1);
}

void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  line::QueueAll(TheDevice.P, bytes, n);
}

std::uint8_t Get() {
  return line::Get(TheDevice.P);
}

bool ReceiveReady() {
  return line::HasInput(TheDevice.P);
}

bool TransmitEmpty() {
  return line::TransmitEmpty(TheDevice.P);
}

bool Carrier() {
  if (!line::Usable(TheDevice.P)) return false;
  if (TheDevice.CarrierFresh || clock::Millis() != TheDevice.CarrierCheckedAt) CheckCarrierNow();
  return line::Usable(TheDevice.P) && TheDevice.Carrier;
}

void SetDtr(bool raise) {
  DrainLine();
  SetModemLine(TIOCM_DTR, raise);
}

void SetParams(std::uint8_t parameterByte) {
  if (!line::Usable(TheDevice.P)) return;
  serial::LineSettings s = serial::DecodeParams(parameterByte);
  // What was printed before goes out at the rate it was printed at.
  DrainLine();
  termios t;
  if (tcgetattr(TheDevice.P.Fd, &t) != 0) return;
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
  tcsetattr(TheDevice.P.Fd, TCSANOW, &t);
  TheDevice.Rate = s.Rate;
}

void PurgeOutput() {
  txq::Clear(TheDevice.P.Tx);
  if (line::Usable(TheDevice.P)) tcflush(TheDevice.P.Fd, TCOFLUSH);
}

void PurgeInput() {
  line::ClearInput(TheDevice.P);
  if (line::Usable(TheDevice.P)) tcflush(TheDevice.P.Fd, TCIFLUSH);
}

void Pump() {
  // Called before and around waits: the next checks ask the device again.
  TheDevice.CarrierFresh = TheDevice.P.CheckFresh = true;
  line::Flush(TheDevice.P);
}

void Close() {
  line::Close(TheDevice.P);
}

constexpr line::Ops DeviceOps = {true,    Put,    Get,       ReceiveReady, TransmitEmpty,
                                 Carrier, SetDtr, SetParams, PurgeOutput,  PurgeInput,
                                 Pump,    Close,  PutBytes};

} // namespace

const line::Ops *Open(std::string_view path) {
  std::string name(path);
  int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    close(fd);
    errno = ENOTTY;
    return nullptr;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~HUPCL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  line::Attach(TheDevice.P, fd);
  TheDevice.Rate = RateOf(cfgetospeed(&t));
  int status = 0;
  TheDevice.NoModemLines =
      ioctl(fd, TIOCMGET, &status) != 0 && (errno == ENOTTY || errno == EINVAL);
  // A pseudo-terminal takes what it is given at once; a real line keeps
  // its own pace.
  TheDevice.P.Tx.Limit = TheDevice.NoModemLines ? txq::Capacity : txq::SlowLineLimit;
  // Poll cannot report a carrier change of a real line; a pty's hang-up
  // it does.
  if (!TheDevice.NoModemLines) wait::SetCarrierCheckMs(CarrierCheckMs);
  TheDevice.Carrier = true;
  TheDevice.CarrierFresh = true;
  SetModemLine(TIOCM_DTR, true);
  return &DeviceOps;
}

} // namespace vp::serialdevice

// The ip232 line: the shared line core over a socket, with the in-band
// escapes added on the way out and taken off on the way in. Reading is what
// brings line-state changes in, so the waits read too: a socket left
// holding only a DCD change would wake them for ever.
#include "platform/line/ip232.h"

#include <cstring>

#include <sys/socket.h>

#include "platform/line/socketline.h"

namespace vp::ip232 {
namespace {

constexpr std::uint8_t Escape = 255;
constexpr std::uint8_t DtrLowState = 0, DtrHighState = 1;
// Bit 1 of a state byte, ring, means nothing to a door with a call up.
constexpr std::uint8_t DcdBit = 1;

constexpr std::string_view HostForm = "ip232:";
constexpr std::string_view FdForm = "ip232-fd:";

void Decode(const std::uint8_t *raw, std::size_t n);
void Sent(const std::uint8_t *bytes, std::size_t n);
void LookBehind(int fd);

struct Link {
  line::Port P{socketline::Send, socketline::Recv, socketline::Unsent, Decode, Sent, LookBehind};
  // The last byte sent was the 255 of a pair; its second byte is still ours.
  bool TxMidPair = false;
  // A read ended on the 255 of a pair.
  bool RxEscape = false;
  bool Dcd = true;
};

Link TheLink;

void Sent(const std::uint8_t *bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    TheLink.TxMidPair = TheLink.TxMidPair ? false : bytes[i] == Escape;
}

void Decode(const std::uint8_t *raw, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    if (!TheLink.RxEscape) {
      if (b == Escape)
        TheLink.RxEscape = true;
      else
        line::Deliver(TheLink.P, b);
      continue;
    }
    TheLink.RxEscape = false;
    if (b == Escape) {
      line::Deliver(TheLink.P, Escape);
    } else {
      TheLink.Dcd = (b & DcdBit) != 0;
    }
  }
}

// Behind data the door has not read yet, a DCD change counts already: a
// door that prints, or waits in the dialer, must still see the carrier go.
// The data before the change is lost then, as a UART's overrun loses it;
// without one the data waits in the socket.
void LookBehind(int fd) {
  static std::uint8_t raw[65536];
  ssize_t n = recv(fd, raw, sizeof raw, MSG_PEEK | MSG_DONTWAIT);
  bool escape = TheLink.RxEscape;
  ssize_t through = 0; // bytes up to the last state change
  bool dcd = TheLink.Dcd;
  for (ssize_t i = 0; i < n; ++i) {
    if (!escape) {
      escape = raw[i] == Escape;
    } else {
      escape = false;
      if (raw[i] != Escape) {
        dcd = (raw[i] & DcdBit) != 0;
        through = i + 1;
      }
    }
  }
  if (through == 0 || recv(fd, raw, static_cast<std::size_t>(through), MSG_DONTWAIT) != through)
    return;
  TheLink.RxEscape = false;
  TheLink.Dcd = dcd;
}

void Put(std::uint8_t byte) {
  const std::uint8_t pair[2] = {Escape, Escape};
  line::Queue(TheLink.P, byte == Escape ? pair : &byte, byte == Escape ? 2 : 1);
}

// The runs between escape bytes go whole; each escape byte is doubled.
void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  while (n > 0) {
    const void *at = std::memchr(bytes, Escape, n);
    std::size_t run =
        at ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(at) - bytes) : n;
    line::QueueAll(TheLink.P, bytes, run);
    if (run == n) return;
    Put(Escape);
    bytes += run + 1;
    n -= run + 1;
  }
}

std::uint8_t Get() {
  return line::Get(TheLink.P);
}

bool ReceiveReady() {
  return line::HasInput(TheLink.P);
}

bool TransmitEmpty() {
  return line::TransmitEmpty(TheLink.P);
}

bool Carrier() {
  if (!line::Usable(TheLink.P)) return false;
  line::ReceiveIfDue(TheLink.P);
  return TheLink.Dcd && line::Usable(TheLink.P);
}

void SetDtr(bool raise) {
  const std::uint8_t command[2] = {Escape, raise ? DtrHighState : DtrLowState};
  // In the stream after the bytes before it; the modem acts on it at once.
  line::Queue(TheLink.P, command, 2);
  line::Flush(TheLink.P);
}

// The line has no speed of its own.
void SetParams(std::uint8_t) {}

void PurgeOutput() {
  std::uint8_t kept[3];
  std::size_t n = KeptOnPurge(TheLink.P.Tx.Bytes + TheLink.P.Tx.Start, txq::Pending(TheLink.P.Tx),
                              TheLink.TxMidPair, kept);
  txq::Clear(TheLink.P.Tx);
  txq::Put(TheLink.P.Tx, kept, n);
  if (n) line::Flush(TheLink.P);
}

void PurgeInput() {
  socketline::PurgeInput(TheLink.P);
}

void Pump() {
  socketline::Pump(TheLink.P);
}

void Close() {
  line::Close(TheLink.P);
}

constexpr line::Ops Ip232Ops = {true,    Put,    Get,       ReceiveReady, TransmitEmpty,
                                Carrier, SetDtr, SetParams, PurgeOutput,  PurgeInput,
                                Pump,    Close,  PutBytes};

} // namespace

const line::Ops *Open(std::string_view setting) {
  int fd = -1;
  if (setting.starts_with(FdForm))
    fd = socketline::TakeInherited(setting.substr(FdForm.size()));
  else if (setting.starts_with(HostForm))
    fd = socketline::Connect(setting.substr(HostForm.size()));
  if (fd < 0) return nullptr; // errno says why
  line::Attach(TheLink.P, fd);
  TheLink.TxMidPair = TheLink.RxEscape = false;
  TheLink.Dcd = true;
  SetDtr(true);
  return &Ip232Ops;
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

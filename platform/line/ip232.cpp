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

struct Link : line::Port {
  // The last byte sent was the 255 of a pair; its second byte is still ours.
  bool TxMidPair = false;
  // A read ended on the 255 of a pair.
  bool RxEscape = false;
  bool Dcd = true;
};

Link &Of(line::Line &l) {
  return static_cast<Link &>(l);
}

void Sent(line::Port &p, const std::uint8_t *bytes, std::size_t n) {
  Link &t = static_cast<Link &>(p);
  for (std::size_t i = 0; i < n; ++i)
    t.TxMidPair = t.TxMidPair ? false : bytes[i] == Escape;
}

void Decode(line::Port &p, const std::uint8_t *raw, std::size_t n) {
  Link &t = static_cast<Link &>(p);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    if (!t.RxEscape) {
      if (b == Escape)
        t.RxEscape = true;
      else
        line::Deliver(t, b);
      continue;
    }
    t.RxEscape = false;
    if (b == Escape) {
      line::Deliver(t, Escape);
    } else {
      t.Dcd = (b & DcdBit) != 0;
    }
  }
}

// Behind data the door has not read yet, a DCD change counts already: a
// door that prints, or waits in the dialer, must still see the carrier go.
// The data before the change is lost then, as a UART's overrun loses it;
// without one the data waits in the socket.
void LookBehind(line::Port &p) {
  Link &t = static_cast<Link &>(p);
  static std::uint8_t raw[65536];
  ssize_t n = recv(t.Fd, raw, sizeof raw, MSG_PEEK | MSG_DONTWAIT);
  bool escape = t.RxEscape;
  ssize_t through = 0; // bytes up to the last state change
  bool dcd = t.Dcd;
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
  if (through == 0 || recv(t.Fd, raw, static_cast<std::size_t>(through), MSG_DONTWAIT) != through)
    return;
  t.RxEscape = false;
  t.Dcd = dcd;
}

void QueueByte(Link &t, std::uint8_t byte) {
  const std::uint8_t pair[2] = {Escape, Escape};
  line::Queue(t, byte == Escape ? pair : &byte, byte == Escape ? 2 : 1);
}

void Put(line::Line &l, std::uint8_t byte) {
  QueueByte(Of(l), byte);
}

// The runs between escape bytes go whole; each escape byte is doubled.
void PutBytes(line::Line &l, const std::uint8_t *bytes, std::size_t n) {
  Link &t = Of(l);
  while (n > 0) {
    const void *at = std::memchr(bytes, Escape, n);
    std::size_t run =
        at ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(at) - bytes) : n;
    line::QueueAll(t, bytes, run);
    if (run == n) return;
    QueueByte(t, Escape);
    bytes += run + 1;
    n -= run + 1;
  }
}

// The connection up and the modem's last word on DCD.
bool Carrier(line::Line &l) {
  return line::Shared.Carrier(l) && Of(l).Dcd;
}

void SetDtr(line::Line &l, bool raise) {
  const std::uint8_t command[2] = {Escape, raise ? DtrHighState : DtrLowState};
  // In the stream after the bytes before it; the modem acts on it at once.
  line::Queue(Of(l), command, 2);
  line::Flush(Of(l));
}

void PurgeOutput(line::Line &l) {
  Link &t = Of(l);
  std::uint8_t kept[3];
  std::size_t n = KeptOnPurge(t.Tx.Bytes + t.Tx.Start, txq::Pending(t.Tx), t.TxMidPair, kept);
  txq::Clear(t.Tx);
  txq::Put(t.Tx, kept, n);
  if (n) line::Flush(t);
}

// The line has no speed of its own: the shared SetParams.
constexpr line::Ops Ip232Ops = socketline::OverSocket({
    .CanDial = true,
    .Put = Put,
    .PutBytes = PutBytes,
    .Carrier = Carrier,
    .SetDtr = SetDtr,
    .PurgeOutput = PurgeOutput,
    .Decode = Decode,
    .Sent = Sent,
    .LookBehind = LookBehind,
});

} // namespace

line::Line *Open(std::string_view setting) {
  int fd = -1;
  if (setting.starts_with(FdForm))
    fd = socketline::TakeInherited(setting.substr(FdForm.size()));
  else if (setting.starts_with(HostForm))
    fd = socketline::Connect(setting.substr(HostForm.size()));
  if (fd < 0) return nullptr; // errno says why
  Link &t = *line::Make<Link>(Ip232Ops);
  line::Attach(t, fd);
  line::SetDtr(t, true);
  return &t;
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

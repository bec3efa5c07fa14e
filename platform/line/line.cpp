#include "platform/line/line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/clock.h"
#include "platform/os/wait.h"

namespace vp::line {
namespace {

constexpr int ReadsPerCheck = 16;
constexpr std::int64_t CloseDrainMs = 2000;
constexpr std::int64_t HangUpDrainMs = 2000;

Port &PortOf(Line &l) {
  return static_cast<Port &>(l);
}

Port &Bottom(Line &l) {
  Line *at = &l;
  while (at->Below)
    at = at->Below;
  return PortOf(*at);
}

// The operation `Op` of `l`: its own, else the first of the lines below it
// that has one, else the shared one on the Port at the bottom.
template <auto Op, class... Args> auto Call(Line &l, Args... args) {
  Line *at = &l;
  while (!(at->Methods->*Op) && at->Below)
    at = at->Below;
  auto op = at->Methods->*Op ? at->Methods->*Op : Shared.*Op;
  return op(*at, args...);
}

// The same for how bytes cross a Port's descriptor.
template <auto Op, class... Args> auto Move(Port &p, Args... args) {
  auto op = p.Methods->*Op ? p.Methods->*Op : Shared.*Op;
  return op(p, args...);
}

std::size_t RxRoom(const Port &p) {
  return RxCapacity - p.RxCount;
}

// The waits watch the port for its input while the ring has room, and for
// room on the line while output is queued.
int InputFd(void *port) {
  const Port &p = *static_cast<const Port *>(port);
  return Usable(p) ? p.Fd : -1;
}

short InputEvents(void *port, const wait::Request &r) {
  bool wanted = r.What == wait::Kind::Input || r.What == wait::Kind::Line;
  return wanted && RxRoom(*static_cast<const Port *>(port)) > 0 ? POLLIN : 0;
}

int OutputFd(void *port) {
  const Port &p = *static_cast<const Port *>(port);
  if (!Usable(p)) return -1;
  return p.OutFd >= 0 ? p.OutFd : p.Fd;
}

short OutputEvents(void *port, const wait::Request &) {
  return txq::Pending(static_cast<const Port *>(port)->Tx) > 0 ? POLLOUT : 0;
}

void Unwatch(Port &p) {
  wait::Remove(p.InputSource);
  wait::Remove(p.OutputSource);
  p.InputSource = p.OutputSource = -1;
}

void ResetBuffers(Port &p) {
  txq::Clear(p.Tx);
  p.RxHead = p.RxCount = 0;
  p.AfterCr = false;
  p.CheckFresh = true;
}

// The line took `n` of the queued bytes (-1: it is gone).
void Took(Port &p, long n) {
  if (n > 0) {
    Move<&Ops::Sent>(p, p.Tx.Bytes + p.Tx.Start, static_cast<std::size_t>(n));
    txq::Sent(p.Tx, static_cast<std::size_t>(n));
    p.TookAt = clock::Millis();
  } else if (n < 0) {
    MarkGone(p);
  }
}

// The wait for a full queue as one write of all of it that blocks, as a
// program writing to the line with plain blocking writes waits: false when
// the line has no such write or the wait must not block now. It blocks as
// long as a poll for the line would sleep, `most` at most; a signal cuts
// it short.
bool WriteWaiting(Port &p, unsigned most, std::int64_t since) {
  if (!p.WaitsInWrite || !p.Methods->WriteWaiting || !Usable(p)) return false;
  unsigned ms = wait::BeginWriteWait(most, since);
  if (ms == 0) return false;
  p.Tx.SinceAttempt = 0;
  Took(p, p.Methods->WriteWaiting(p, p.Tx.Bytes + p.Tx.Start, txq::Pending(p.Tx), ms));
  return true;
}

// A far end that hung up behind the bytes the ring cannot take yet is gone
// now, not once the door has read its way there.
void LookBehind(Port &p) {
  Move<&Ops::LookBehind>(p);
  pollfd fd = {p.Fd, POLLRDHUP, 0};
  if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) MarkGone(p);
}

// The shared operations.

void SharedPut(Line &l, std::uint8_t byte) {
  Queue(PortOf(l), &byte, 1);
}

void SharedPutBytes(Line &l, const std::uint8_t *bytes, std::size_t n) {
  QueueAll(PortOf(l), bytes, n);
}

std::uint8_t SharedGet(Line &l) {
  Port &p = PortOf(l);
  for (;;) {
    if (HasInput(p)) return Take(p);
    if (!Usable(p)) return 0;
    wait::ForInput(1);
  }
}

bool SharedReceiveReady(Line &l) {
  return HasInput(PortOf(l));
}

// Hands the queue over first: our own queue is not the line; only what the
// device or socket still holds is the line sending.
bool SharedTransmitEmpty(Line &l) {
  Port &p = PortOf(l);
  Flush(p);
  if (txq::Pending(p.Tx) != 0) return false;
  return !Usable(p) || Move<&Ops::Unsent>(p) == 0;
}

// Carrier is the connection being up.
bool SharedCarrier(Line &l) {
  Port &p = PortOf(l);
  ReceiveIfDue(p);
  return Usable(p);
}

// Dropping DTR hangs the caller up; raising it does nothing.
void SharedSetDtr(Line &l, bool raise) {
  Port &p = PortOf(l);
  if (raise || !Usable(p)) return;
  Drain(p, HangUpDrainMs);
  Move<&Ops::HangUp>(p);
  MarkGone(p);
}

// The line has no speed of its own.
void SharedSetParams(Line &, std::uint8_t) {}

void SharedPurgeOutput(Line &l) {
  txq::Clear(PortOf(l).Tx);
}

void SharedPurgeInput(Line &l) {
  Port &p = PortOf(l);
  if (p.Methods->Decode) Receive(p);
  ClearInput(p);
}

// Before and around waits: what is queued goes out, and the next checks
// ask the line again.
void SharedPump(Line &l) {
  Port &p = PortOf(l);
  Flush(p);
  if (p.Methods->Decode) Receive(p);
  p.CheckFresh = true;
}

void SharedClose(Line &l) {
  Port &p = PortOf(l);
  int fd = p.Fd;
  Release(p);
  if (fd >= 0) close(fd);
}

bool SharedPeerEchoes(Line &) {
  return false;
}

long SharedWrite(Port &p, const std::uint8_t *bytes, std::size_t n) {
  return NoWait([&] { return write(p.Fd, bytes, n); }, false);
}

// End of file or EIO: the far end hung up.
long SharedRead(Port &p, std::uint8_t *bytes, std::size_t n) {
  return NoWait([&] { return read(p.Fd, bytes, n); }, true);
}

std::size_t SharedUnsent(Port &) {
  return 0;
}

// A terminal program sends CR for Enter; a telnet client in line mode or
// nc behind a bridge (ser2net, socat) sends LF or CR LF, which would leave
// the caller at a prompt that never ends.
void SharedDecode(Port &p, const std::uint8_t *raw, std::size_t n) {
  constexpr std::uint8_t Cr = 13, Lf = 10;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    bool afterCr = p.AfterCr;
    p.AfterCr = b == Cr;
    if (b == Lf) {
      if (afterCr) continue;
      b = Cr;
    }
    Deliver(p, b);
  }
}

void SharedSent(Port &, const std::uint8_t *, std::size_t) {}

void SharedLookBehind(Port &) {}

void SharedHangUp(Port &p) {
  shutdown(p.Fd, SHUT_RDWR);
}

} // namespace

constexpr Ops Shared = {
    .Put = SharedPut,
    .PutBytes = SharedPutBytes,
    .Get = SharedGet,
    .ReceiveReady = SharedReceiveReady,
    .TransmitEmpty = SharedTransmitEmpty,
    .Carrier = SharedCarrier,
    .SetDtr = SharedSetDtr,
    .SetParams = SharedSetParams,
    .PurgeOutput = SharedPurgeOutput,
    .PurgeInput = SharedPurgeInput,
    .Pump = SharedPump,
    .Close = SharedClose,
    .PeerEchoes = SharedPeerEchoes,
    .Write = SharedWrite,
    .Read = SharedRead,
    .Unsent = SharedUnsent,
    .Decode = SharedDecode,
    .Sent = SharedSent,
    .LookBehind = SharedLookBehind,
    .HangUp = SharedHangUp,
};

bool CanDial(Line &l) {
  return Bottom(l).Methods->CanDial;
}

void Put(Line &l, std::uint8_t byte) {
  Call<&Ops::Put>(l, byte);
}

void PutBytes(Line &l, const std::uint8_t *bytes, std::size_t n) {
  Call<&Ops::PutBytes>(l, bytes, n);
}

std::uint8_t Get(Line &l) {
  return Call<&Ops::Get>(l);
}

bool ReceiveReady(Line &l) {
  return Call<&Ops::ReceiveReady>(l);
}

bool TransmitEmpty(Line &l) {
  return Call<&Ops::TransmitEmpty>(l);
}

bool Carrier(Line &l) {
  return Call<&Ops::Carrier>(l);
}

void SetDtr(Line &l, bool raise) {
  Call<&Ops::SetDtr>(l, raise);
}

void SetParams(Line &l, std::uint8_t parameterByte) {
  Call<&Ops::SetParams>(l, parameterByte);
}

void PurgeOutput(Line &l) {
  Call<&Ops::PurgeOutput>(l);
}

void PurgeInput(Line &l) {
  Call<&Ops::PurgeInput>(l);
}

void Pump(Line &l) {
  Call<&Ops::Pump>(l);
}

bool PeerEchoes(Line &l) {
  return Call<&Ops::PeerEchoes>(l);
}

void Close(Line &l) {
  Call<&Ops::Close>(l);
  for (Line *at = &l; at;) {
    Line *below = at->Below;
    at->Free(at);
    at = below;
  }
}

std::int64_t OutputTakenAt(Line &l) {
  return Bottom(l).TookAt;
}

std::uint64_t InputDelivered(Line &l) {
  return Bottom(l).Delivered;
}

void Attach(Port &p, int fd) {
  Unwatch(p);
  p.Fd = fd;
  p.OutFd = -1;
  p.Gone = false;
  p.TookAt = clock::Millis();
  p.Delivered = 0;
  ResetBuffers(p);
  p.InputSource = wait::Add({wait::Role::Line, InputFd, InputEvents, nullptr, nullptr, &p});
  p.OutputSource = wait::Add({wait::Role::Other, OutputFd, OutputEvents, nullptr, nullptr, &p});
}

void Release(Port &p) {
  if (p.Fd < 0) return;
  Drain(p, CloseDrainMs);
  Unwatch(p);
  p.Fd = p.OutFd = -1;
  p.Gone = false;
  ResetBuffers(p);
}

bool Usable(const Port &p) {
  return p.Fd >= 0 && !p.Gone;
}

void MarkGone(Port &p) {
  // A hung-up descriptor is always readable; the waits leave a line that
  // is not usable out.
  p.Gone = true;
  txq::Clear(p.Tx);
}

void Flush(Port &p) {
  p.Tx.SinceAttempt = 0;
  if (!Usable(p) || txq::Pending(p.Tx) == 0) return;
  Took(p, Move<&Ops::Write>(p, p.Tx.Bytes + p.Tx.Start, txq::Pending(p.Tx)));
}

void Queue(Port &p, const std::uint8_t *bytes, std::size_t n) {
  if (!Usable(p)) return;
  txq::MakeRoom(
      p.Tx, n, [&p] { Flush(p); },
      [&p](unsigned ms, std::int64_t since) { return WriteWaiting(p, ms, since); },
      [&p] { return p.Gone; });
  if (p.Gone) return;
  if (txq::Put(p.Tx, bytes, n)) Flush(p);
}

void QueueAll(Port &p, const std::uint8_t *bytes, std::size_t n) {
  if (!Usable(p)) return;
  txq::PutAll(
      p.Tx, bytes, n, [&p] { Flush(p); },
      [&p](unsigned ms, std::int64_t since) { return WriteWaiting(p, ms, since); },
      [&p] { return p.Gone; });
}

void Drain(Port &p, std::int64_t ms) {
  std::int64_t deadline = clock::Millis() + ms;
  for (;;) {
    Flush(p);
    std::size_t ours = txq::Pending(p.Tx);
    std::size_t theirs = ours == 0 && Usable(p) ? Move<&Ops::Unsent>(p) : 0;
    std::int64_t left = deadline - clock::Millis();
    if ((ours == 0 && theirs == 0) || !Usable(p) || left <= 0) return;
    if (ours > 0) // until the line takes more
      wait::ForOutput(static_cast<unsigned>(left));
    else // the device sends on its own and stays writable: sleep
      clock::Sleep(static_cast<unsigned>(left < 10 ? left : 10));
  }
}

void Deliver(Port &p, std::uint8_t byte) {
  if (p.RxCount == RxCapacity) return;
  p.Rx[(p.RxHead + p.RxCount) % RxCapacity] = byte;
  ++p.RxCount;
  ++p.Delivered;
}

void Receive(Port &p) {
  p.CheckedAt = clock::Millis();
  p.CheckFresh = false;
  if (!Usable(p)) return;
  std::uint8_t raw[RxCapacity];
  for (int reads = 0; reads < ReadsPerCheck; ++reads) {
    // What the ring cannot take stays in the kernel: a paste larger than
    // the ring keeps its tail.
    std::size_t room = RxRoom(p);
    if (room == 0) {
      LookBehind(p);
      return;
    }
    long n = Move<&Ops::Read>(p, raw, room);
    if (n < 0) {
      MarkGone(p);
      return;
    }
    if (n == 0) return;
    Move<&Ops::Decode>(p, raw, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < room) return;
  }
}

void ReceiveIfDue(Port &p) {
  if (p.CheckFresh || clock::Millis() != p.CheckedAt) Receive(p);
}

bool HasInput(Port &p) {
  if (p.RxCount > 0) return true;
  ReceiveIfDue(p);
  return p.RxCount > 0;
}

std::uint8_t Take(Port &p) {
  std::uint8_t b = p.Rx[p.RxHead];
  p.RxHead = (p.RxHead + 1) % RxCapacity;
  --p.RxCount;
  return b;
}

void ClearInput(Port &p) {
  p.RxHead = p.RxCount = 0;
}

} // namespace vp::line

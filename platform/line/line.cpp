#include "platform/line/line.h"

#include <poll.h>
#include <unistd.h>

#include "platform/os/clock.h"
#include "platform/os/wait.h"

namespace vp::line {
namespace {

constexpr int ReadsPerCheck = 16;

// The port the waits watch: for its input while the ring has room, and
// for room on the line while output is queued.
Port *Attached = nullptr;
int InputSource = -1, OutputSource = -1;
constexpr std::int64_t CloseDrainMs = 2000;

std::size_t RxRoom(const Port &p) {
  return RxCapacity - p.RxCount;
}

int AttachedFd() {
  return Attached && Usable(*Attached) ? Attached->Fd : -1;
}

short InputEvents(const wait::Request &r) {
  bool wanted = r.What == wait::Kind::Input || r.What == wait::Kind::Line;
  return wanted && RxRoom(*Attached) > 0 ? POLLIN : 0;
}

int AttachedOutFd() {
  if (!Attached || !Usable(*Attached)) return -1;
  return Attached->OutFd >= 0 ? Attached->OutFd : Attached->Fd;
}

short OutputEvents(const wait::Request &) {
  return txq::Pending(Attached->Tx) > 0 ? POLLOUT : 0;
}

void Unwatch() {
  wait::Remove(InputSource);
  wait::Remove(OutputSource);
  InputSource = OutputSource = -1;
  Attached = nullptr;
}

void ResetBuffers(Port &p) {
  txq::Clear(p.Tx);
  p.RxHead = p.RxCount = 0;
  p.CheckFresh = true;
}

} // namespace

void Attach(Port &p, int fd) {
  Unwatch();
  p.Fd = fd;
  p.OutFd = -1;
  p.Gone = false;
  p.TookAt = clock::Millis();
  p.Delivered = 0;
  ResetBuffers(p);
  Attached = &p;
  InputSource = wait::Add({wait::Role::Line, AttachedFd, InputEvents, nullptr, nullptr});
  OutputSource = wait::Add({wait::Role::Other, AttachedOutFd, OutputEvents, nullptr, nullptr});
}

void Close(Port &p) {
  int fd = p.Fd;
  Release(p);
  if (fd >= 0) close(fd);
}

void Release(Port &p) {
  if (p.Fd < 0) return;
  Drain(p, CloseDrainMs);
  if (Attached == &p) Unwatch();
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

namespace {

// The line took `n` of the queued bytes (-1: it is gone).
void Took(Port &p, long n) {
  if (n > 0) {
    if (p.Sent) p.Sent(p.Tx.Bytes + p.Tx.Start, static_cast<std::size_t>(n));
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
  if (!p.WriteWaiting || !Usable(p)) return false;
  unsigned ms = wait::BeginWriteWait(most, since);
  if (ms == 0) return false;
  p.Tx.SinceAttempt = 0;
  Took(p, p.WriteWaiting(p.Fd, p.Tx.Bytes + p.Tx.Start, txq::Pending(p.Tx), ms));
  return true;
}

} // namespace

void Flush(Port &p) {
  p.Tx.SinceAttempt = 0;
  if (!Usable(p) || txq::Pending(p.Tx) == 0) return;
  Took(p, p.Write(p.Fd, p.Tx.Bytes + p.Tx.Start, txq::Pending(p.Tx)));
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
    std::size_t theirs = ours == 0 && Usable(p) ? p.Unsent(p.Fd) : 0;
    std::int64_t left = deadline - clock::Millis();
    if ((ours == 0 && theirs == 0) || !Usable(p) || left <= 0) return;
    if (ours > 0) // until the line takes more
      wait::ForOutput(static_cast<unsigned>(left));
    else // the device sends on its own and stays writable: sleep
      clock::Sleep(static_cast<unsigned>(left < 10 ? left : 10));
  }
}

bool TransmitEmpty(Port &p) {
  Flush(p);
  if (txq::Pending(p.Tx) != 0) return false;
  return !Usable(p) || p.Unsent(p.Fd) == 0;
}

void Deliver(Port &p, std::uint8_t byte) {
  if (p.RxCount == RxCapacity) return;
  p.Rx[(p.RxHead + p.RxCount) % RxCapacity] = byte;
  ++p.RxCount;
  ++p.Delivered;
}

namespace {

// A far end that hung up behind the bytes the ring cannot take yet is gone
// now, not once the door has read its way there.
void LookBehind(Port &p) {
  if (p.LookBehind) p.LookBehind(p.Fd);
  pollfd fd = {p.Fd, POLLRDHUP, 0};
  if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) MarkGone(p);
}

} // namespace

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
    long n = p.Read(p.Fd, raw, room);
    if (n < 0) {
      MarkGone(p);
      return;
    }
    if (n == 0) return;
    if (p.Decode) {
      p.Decode(raw, static_cast<std::size_t>(n));
    } else {
      for (long i = 0; i < n; ++i)
        Deliver(p, raw[i]);
    }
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

std::uint8_t Get(Port &p) {
  for (;;) {
    if (HasInput(p)) return Take(p);
    if (!Usable(p)) return 0;
    wait::ForInput(1);
  }
}

void ClearInput(Port &p) {
  p.RxHead = p.RxCount = 0;
}

std::int64_t OutputTakenAt() {
  return Attached ? Attached->TookAt : -1;
}

std::uint64_t InputDelivered() {
  return Attached ? Attached->Delivered : 0;
}

} // namespace vp::line

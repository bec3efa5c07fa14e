// A COM line as a value: the table of operations of its kind (Ops) and the
// kind's own state, handed to each of them (platform/line/serial.h picks
// the kind from the port's setting and holds the door's one line).
//
// A kind over a descriptor keeps its state in a struct that begins with a
// Port, the core every such kind shares: the transmit queue, the receive
// ring, the cached checks and its place in the waits. A null operation in
// its table is the shared one over that Port (Shared), so a kind writes
// only what it does otherwise. A line over a line (a filter) names the one
// below it, and a null operation in its table is the one below's.
#ifndef VERIPORT_PLATFORM_LINE_H
#define VERIPORT_PLATFORM_LINE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "platform/line/txqueue.h"

namespace vp::line {

struct Line;
struct Port;

struct Ops {
  // A modem is on the line: the door can hang up and dial out. A filter's
  // says nothing: the line at the bottom's counts.
  bool CanDial = false;

  // What the door asks of the line.
  void (*Put)(Line &l, std::uint8_t byte) = nullptr;
  // Put of each byte, the whole block handed over at once.
  void (*PutBytes)(Line &l, const std::uint8_t *bytes, std::size_t n) = nullptr;
  // Waits (sleeping) for a received byte; 0 once nothing can come any more.
  std::uint8_t (*Get)(Line &l) = nullptr;
  bool (*ReceiveReady)(Line &l) = nullptr;
  bool (*TransmitEmpty)(Line &l) = nullptr;
  bool (*Carrier)(Line &l) = nullptr;
  void (*SetDtr)(Line &l, bool raise) = nullptr;
  void (*SetParams)(Line &l, std::uint8_t parameterByte) = nullptr;
  void (*PurgeOutput)(Line &l) = nullptr;
  void (*PurgeInput)(Line &l) = nullptr;
  void (*Pump)(Line &l) = nullptr;
  // Sends what is queued (for a while at most) and lets the line go.
  void (*Close)(Line &l) = nullptr;
  // The far end shows what is typed itself (a telnet client in line mode).
  bool (*PeerEchoes)(Line &l) = nullptr;

  // How bytes cross a Port's descriptor, without waiting: the count moved,
  // 0 when none can move now, -1 when the line is gone (an end of file
  // too). Shared: a plain write and read of the descriptor.
  long (*Write)(Port &p, const std::uint8_t *bytes, std::size_t n) = nullptr;
  long (*Read)(Port &p, std::uint8_t *bytes, std::size_t n) = nullptr;
  // Bytes the device or socket holds that are not on the wire yet.
  // Shared: none (what was written has left).
  std::size_t (*Unsent)(Port &p) = nullptr;
  // Raw bytes read, into the ring (with Deliver). Shared: as they are,
  // but for the caller's line ends: CR LF and a bare LF are each one CR,
  // the Enter key. A kind with a decoder reads what has arrived before
  // each purge and pump, so a command or a line state among it counts at
  // once.
  void (*Decode)(Port &p, const std::uint8_t *raw, std::size_t n) = nullptr;
  // Told which queued bytes have left.
  void (*Sent)(Port &p, const std::uint8_t *bytes, std::size_t n) = nullptr;
  // The ring is full: looks at what the descriptor holds behind it without
  // taking it (a line state that counts already). A hang-up behind it is
  // seen without it.
  void (*LookBehind)(Port &p) = nullptr;
  // Write, but blocking until the line took all `n`, `ms` at most, while
  // the Port's WaitsInWrite is set: the count moved by then, -1 when the
  // line is gone. The wait for a full queue is then this write: no poll
  // and write each time the line takes a little. Otherwise its waits poll.
  long (*WriteWaiting)(Port &p, const std::uint8_t *bytes, std::size_t n, unsigned ms) = nullptr;
  // What dropping DTR does to the connection once what was queued has
  // gone. Shared: the socket is shut down.
  void (*HangUp)(Port &p) = nullptr;
};

struct Line {
  const Ops *Methods = nullptr;
  // The line this one filters; null for a Port.
  Line *Below = nullptr;
  // Ends the instance Make made.
  void (*Free)(Line *l) = nullptr;
};

constexpr std::size_t RxCapacity = 4096;

struct Port : Line {
  int Fd = -1;
  // Where output goes when it is not Fd (standard output beside standard
  // input); -1: Fd. The waits sleep on it for room.
  int OutFd = -1;
  // The far end hung up or the connection broke; nothing will come again.
  bool Gone = false;
  // Ops::WriteWaiting may block now.
  bool WaitsInWrite = false;
  // Only the bytes in use are ever read: a line that never fills them
  // never touches their memory.
  txq::Queue Tx;
  std::uint8_t Rx[RxCapacity];
  std::size_t RxHead = 0, RxCount = 0;
  // The last byte read was a CR: an LF right behind it ends the same line,
  // whether or not the CR was purged meanwhile.
  bool AfterCr = false;
  // The descriptor is read at most once a millisecond, and again as soon
  // as a wait has passed.
  std::int64_t CheckedAt = 0;
  bool CheckFresh = true;
  // When the line last took queued bytes (clock::Millis).
  std::int64_t TookAt = 0;
  // Bytes delivered to the ring since the line opened.
  std::uint64_t Delivered = 0;
  // Its input and output in the waits (wait::Add's handles).
  int InputSource = -1, OutputSource = -1;
};

// What a null in a kind's table stands for, the operations over a Port:
// for a kind that does a little more than the shared one and calls it.
extern const Ops Shared;

// A new line of kind T (a Line, a Port or a struct that begins with one),
// its operations `ops`; Close ends it.
template <class T> T *Make(const Ops &ops) {
  T *l = new T;
  l->Methods = &ops;
  l->Free = [](Line *self) { delete static_cast<T *>(self); };
  return l;
}

// The door's calls, each to the line's own operation, the one below's, or
// the shared one.
bool CanDial(Line &l);
void Put(Line &l, std::uint8_t byte);
void PutBytes(Line &l, const std::uint8_t *bytes, std::size_t n);
std::uint8_t Get(Line &l);
bool ReceiveReady(Line &l);
bool TransmitEmpty(Line &l);
bool Carrier(Line &l);
void SetDtr(Line &l, bool raise);
void SetParams(Line &l, std::uint8_t parameterByte);
void PurgeOutput(Line &l);
void PurgeInput(Line &l);
void Pump(Line &l);
bool PeerEchoes(Line &l);
// Closes the line and ends it and every line below it.
void Close(Line &l);
// When the line last took output (clock::Millis).
std::int64_t OutputTakenAt(Line &l);
// Bytes the line has delivered to its ring so far: a count that moved
// means input came.
std::uint64_t InputDelivered(Line &l);

// The shared core, for the kinds' own operations.

// One transfer that must not wait, `io` (a write, send, read or recv),
// made again when a signal cut it short: the count moved, 0 when none can
// move now, -1 when the line is gone (for a read, its end too).
template <class Io> long NoWait(Io io, bool reading) {
  ssize_t r;
  do {
    r = io();
  } while (r < 0 && errno == EINTR);
  if (r > 0 || (r == 0 && !reading)) return r;
  return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Takes the descriptor (its input and output registered with the waits),
// queues emptied.
void Attach(Port &p, int fd);
// Sends what is queued (for a while at most) and leaves the waits; the
// descriptor stays open.
void Release(Port &p);
bool Usable(const Port &p);
void MarkGone(Port &p);

// Queues bytes whole; waits (sleeping) only while the queue is full.
void Queue(Port &p, const std::uint8_t *bytes, std::size_t n);
// Queues a block, as much at a time as there is room for; may be larger
// than the queue.
void QueueAll(Port &p, const std::uint8_t *bytes, std::size_t n);
// Writes as much as the descriptor takes now, in one call.
void Flush(Port &p);
// Sends the queue and waits until the device or socket has sent it too, at
// most `ms`.
void Drain(Port &p, std::int64_t ms);

// A received byte for the door; a full ring loses it, as an overrun would
// (Receive reads no more than the ring has room for, so only a decoder
// that makes more bytes than it was given could).
void Deliver(Port &p, std::uint8_t byte);
// Reads what the descriptor holds now, as much as the ring has room for:
// the rest stays in the kernel, which slows the sender down.
void Receive(Port &p);
void ReceiveIfDue(Port &p);
bool HasInput(Port &p);
std::uint8_t Take(Port &p); // HasInput was true
void ClearInput(Port &p);

} // namespace vp::line

#endif

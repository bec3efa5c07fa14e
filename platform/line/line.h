// One kind of COM line: the table of operations the door's port calls need
// (platform/line/serial.h picks the kind from the port's setting), and what
// every kind shares: the transmit queue, the receive ring, the cached
// checks and the waits. A back end keeps one Port and fills in how bytes
// cross its descriptor.
#ifndef VERIPORT_PLATFORM_LINE_H
#define VERIPORT_PLATFORM_LINE_H

#include <cstddef>
#include <cstdint>

#include "platform/line/txqueue.h"

namespace vp::line {

struct Ops {
  // A modem is on the line: the door can hang up and dial out.
  bool CanDial;
  void (*Put)(std::uint8_t byte);
  std::uint8_t (*Get)();
  bool (*ReceiveReady)();
  bool (*TransmitEmpty)();
  bool (*Carrier)();
  void (*SetDtr)(bool raise);
  void (*SetParams)(std::uint8_t parameterByte);
  void (*PurgeOutput)();
  void (*PurgeInput)();
  void (*Pump)();
  void (*Close)();
  // Put of each byte, the whole block handed over at once.
  void (*PutBytes)(const std::uint8_t *bytes, std::size_t n);
  // The far end shows what is typed itself (a telnet client in line
  // mode); null: it does not.
  bool (*PeerEchoes)() = nullptr;
};

constexpr std::size_t RxCapacity = 4096;

struct Port {
  // How bytes cross the descriptor, without waiting: the count moved, 0 when
  // none can move now, -1 when the line is gone (an end of file too).
  long (*Write)(int fd, const std::uint8_t *bytes, std::size_t n);
  long (*Read)(int fd, std::uint8_t *bytes, std::size_t n);
  // Bytes the device or socket holds that are not on the wire yet.
  std::size_t (*Unsent)(int fd);
  // Raw bytes read, into the ring (with Deliver); null: as they are.
  void (*Decode)(const std::uint8_t *raw, std::size_t n) = nullptr;
  // Told which queued bytes have left; may be null.
  void (*Sent)(const std::uint8_t *bytes, std::size_t n) = nullptr;
  // The ring is full: looks at what the descriptor holds behind it without
  // taking it (a line state that counts already); may be null. A hang-up
  // behind it is seen without it.
  void (*LookBehind)(int fd) = nullptr;
  // Write, but blocking until the line took all `n`, `ms` at most: the
  // count moved by then, -1 when the line is gone. The wait for a full
  // queue is then this write: no poll and write each time the line takes
  // a little. Null: the line has none, its waits poll.
  long (*WriteWaiting)(int fd, const std::uint8_t *bytes, std::size_t n, unsigned ms) = nullptr;

  int Fd = -1;
  // Where output goes when it is not Fd (standard output beside standard
  // input); -1: Fd. The waits sleep on it for room.
  int OutFd = -1;
  // The far end hung up or the connection broke; nothing will come again.
  bool Gone = false;
  txq::Queue Tx{};
  std::uint8_t Rx[RxCapacity] = {};
  std::size_t RxHead = 0, RxCount = 0;
  // The descriptor is read at most once a millisecond, and again as soon
  // as a wait has passed.
  std::int64_t CheckedAt = 0;
  bool CheckFresh = true;
  // When the line last took queued bytes (clock::Millis).
  std::int64_t TookAt = 0;
  // Bytes delivered to the ring since the line opened.
  std::uint64_t Delivered = 0;
};

// Takes the descriptor (its input and output registered with the waits),
// queues emptied.
void Attach(Port &p, int fd);
// Sends what is queued (for a while at most), then closes the descriptor.
void Close(Port &p);
// The same, but the descriptor stays open.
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
// Hands the queue over first: our own queue is not the line; only what the
// device or socket still holds is the line sending.
bool TransmitEmpty(Port &p);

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
// Waits (sleeping) for a received byte; 0 once nothing can come any more.
std::uint8_t Get(Port &p);
void ClearInput(Port &p);

// When the attached line last took output (clock::Millis); -1 without one.
std::int64_t OutputTakenAt();
// Bytes the attached line has delivered to its ring so far: a count that
// moved means input came.
std::uint64_t InputDelivered();

} // namespace vp::line

#endif

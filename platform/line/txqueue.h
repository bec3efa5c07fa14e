// The transmit buffer every line over a descriptor keeps on our side (a
// Port's, platform/line/line.h): the door queues bytes without waiting,
// and they leave in large writes, so a fast line costs few system calls
// and a slow one never blocks the key checks.
#ifndef VERIPORT_PLATFORM_TXQUEUE_H
#define VERIPORT_PLATFORM_TXQUEUE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"

namespace vp::txq {

constexpr std::size_t Capacity = 65536;
// Bytes queued between two write attempts while the door prints without
// waiting; every wait sends what is queued, so nothing lingers.
constexpr std::size_t WriteChunk = 16384;
// What a real serial line may hold queued: at its pace more would keep a
// pause key's effect waiting for seconds of text.
constexpr std::size_t SlowLineLimit = 4096;

// The longest one wait for a full line sleeps; the waits end sooner when
// the line takes more, a signal comes or something is due. Nothing else
// goes on meanwhile, so a caller who stops reading costs a wake-up a
// second.
constexpr unsigned LineWaitMs = 1000;

struct Queue {
  std::uint8_t Bytes[Capacity];
  std::size_t Start = 0, End = 0;
  std::size_t SinceAttempt = 0;
  std::size_t Limit = Capacity; // how much of the buffer the line uses
};

// Free room a full buffer waits for before taking bytes again.
inline std::size_t ResumeRoom(const Queue &q) {
  return q.Limit / 2;
}

inline std::size_t Pending(const Queue &q) {
  return q.End - q.Start;
}

inline void Clear(Queue &q) {
  q.Start = q.End = q.SinceAttempt = 0;
}

// The line took `n` bytes from the front.
inline void Sent(Queue &q, std::size_t n) {
  q.Start += n;
  if (q.Start == q.End) q.Start = q.End = 0;
}

// Moves the unsent bytes to the front, making room at the end.
inline void Compact(Queue &q) {
  if (q.Start == 0) return;
  std::memmove(q.Bytes, q.Bytes + q.Start, Pending(q));
  q.End -= q.Start;
  q.Start = 0;
}

// Makes room for `n` more bytes. When the line is slower than the door,
// this goes on only once half the buffer is free, which keeps the writes
// large (a write per byte or two is what a full line would otherwise cost)
// and moves the unsent bytes to the front once per half a buffer sent, not
// once per write. `flush()` writes what the line takes now;
// `writeWaiting(ms, since)` is the wait itself where the line can wait
// inside one write of what is queued, `ms` at most, the queue full since
// `since` (false: it cannot now, and did nothing); `gone()` is true once
// the line is lost, and then the wait ends at once.
template <class Flush, class WriteWaiting, class Gone>
void MakeRoom(Queue &q, std::size_t n, Flush flush, WriteWaiting writeWaiting, Gone gone) {
  if (q.End + n <= q.Limit) return;
  std::size_t need = n > ResumeRoom(q) ? n : ResumeRoom(q);
  auto done = [&] { return q.Limit - Pending(q) >= need || gone(); };
  std::int64_t since = clock::Millis();
  while (!done()) {
    if (writeWaiting(LineWaitMs, since)) continue;
    flush();
    if (done()) break;
    // Poll reports a line writable only once it has a good part of its own
    // buffer free, so its wake-up is the moment to write again.
    wait::ForOutput(LineWaitMs, since);
  }
  Compact(q);
}

// Queues `n` bytes (the caller made room); true when a write attempt is due.
inline bool Put(Queue &q, const std::uint8_t *bytes, std::size_t n) {
  VP_CHECK(q.End + n <= q.Limit);
  std::memcpy(q.Bytes + q.End, bytes, n);
  q.End += n;
  q.SinceAttempt += n;
  return q.SinceAttempt >= (q.Limit / 2 < WriteChunk ? q.Limit / 2 : WriteChunk);
}

// Queues all `n` bytes, as many at a time as there is room for; stops
// when the line is lost.
template <class Flush, class WriteWaiting, class Gone>
void PutAll(Queue &q, const std::uint8_t *bytes, std::size_t n, Flush flush,
            WriteWaiting writeWaiting, Gone gone) {
  while (n > 0) {
    // Room for a good part at once: each compaction then makes room for
    // many bytes, not for the few the line took last.
    std::size_t want = n < ResumeRoom(q) ? n : ResumeRoom(q);
    MakeRoom(q, want, flush, writeWaiting, gone);
    if (gone()) return;
    std::size_t piece = q.Limit - q.End < n ? q.Limit - q.End : n;
    if (Put(q, bytes, piece)) flush();
    bytes += piece;
    n -= piece;
  }
}

} // namespace vp::txq

#endif

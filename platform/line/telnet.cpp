#include "platform/line/telnet.h"

#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/socketline.h"

namespace vp::telnet {
namespace {

constexpr std::uint8_t Se = 240, Sb = 250, Will = 251, Wont = 252, Do = 253, Dont = 254, Iac = 255,
                       Ayt = 246;
constexpr std::uint8_t Cr = 13, Lf = 10, Nul = 0;
constexpr int Binary = 0, Echo = 1, Sga = 3;

constexpr std::string_view FdForm = "telnet-fd:";
constexpr std::string_view ListenForm = "telnet-listen:";
constexpr std::string_view AytAnswer = "\r\n[Yes]\r\n";

// Keepalive: a peer gone without a word is found within about two minutes.
constexpr int KeepIdleSeconds = 60, KeepIntervalSeconds = 15, KeepCount = 4;

// RFC 1143's states of one side of one option (no queue bit: a request
// while one is pending is not made).
enum class Q : std::uint8_t { No, Yes, WantNo, WantYes };

enum class In : std::uint8_t { Data, AfterCr, Iac, Option, Sub, SubIac };

bool IsVerb(std::uint8_t b) {
  return b >= Will && b <= Dont;
}

struct TxTrack {
  int Owed = 0; // bytes the sequence still needs
  std::uint8_t Lead = 0;
  int Pos = 0;
};

// One more byte of our output stream.
void Track(TxTrack &t, std::uint8_t b, bool binary) {
  if (t.Owed > 0) {
    --t.Owed;
    // IAC and a verb: the option follows.
    if (t.Lead == Iac && t.Pos == 1 && IsVerb(b)) t.Owed = 1;
    ++t.Pos;
    return;
  }
  t.Lead = b;
  t.Pos = 1;
  if (b == Iac || (b == Cr && !binary)) t.Owed = 1;
}

struct Link : line::Port {
  Q Us[256] = {};  // options we do
  Q Him[256] = {}; // options the client does
  In State = In::Data;
  std::uint8_t Verb = 0; // WILL/WONT/DO/DONT awaiting its option
  // Where the bytes sent so far leave a sequence (IAC pair, command,
  // CR NUL): a purge must not cut one whose start has gone.
  TxTrack Sending;
};

Link &Of(line::Line &l) {
  return static_cast<Link &>(l);
}

bool WeWant(int option) {
  return option == Binary || option == Echo || option == Sga;
}
bool WeWantHim(int option) {
  return option == Binary;
}

void Command(Link &t, std::uint8_t verb, std::uint8_t option) {
  const std::uint8_t bytes[3] = {Iac, verb, option};
  line::Queue(t, bytes, 3);
}

// RFC 1143: the client's WILL/WONT (him) or DO/DONT (us).
void Negotiate(Link &t, std::uint8_t verb, std::uint8_t option) {
  bool yes = verb == Will || verb == Do;
  bool forHim = verb == Will || verb == Wont;
  Q &q = forHim ? t.Him[option] : t.Us[option];
  bool want = forHim ? WeWantHim(option) : WeWant(option);
  std::uint8_t agree = forHim ? Do : Will, refuse = forHim ? Dont : Wont;
  if (yes) {
    switch (q) {
    case Q::No:
      q = want ? Q::Yes : Q::No;
      Command(t, want ? agree : refuse, option);
      break;
    case Q::Yes:
      break; // already so: no answer, or the option would loop
    case Q::WantNo:
      q = Q::No; // an answer that contradicts our request
      break;
    case Q::WantYes:
      q = Q::Yes;
      break;
    }
  } else {
    if (q == Q::Yes) Command(t, refuse, option);
    q = Q::No;
  }
}

void Offer(Link &t, std::uint8_t verb, int option) {
  Q &q = verb == Will ? t.Us[option] : t.Him[option];
  q = Q::WantYes;
  Command(t, verb, static_cast<std::uint8_t>(option));
}

void AnswerAyt(Link &t) {
  line::Queue(t, reinterpret_cast<const std::uint8_t *>(AytAnswer.data()), AytAnswer.size());
}

void Decode(line::Port &p, const std::uint8_t *raw, std::size_t n) {
  Link &t = static_cast<Link &>(p);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    switch (t.State) {
    case In::AfterCr:
      t.State = In::Data;
      // CR NUL and CR LF are one CR.
      if (b == Nul || b == Lf) break;
      [[fallthrough]];
    case In::Data:
      if (b == Iac) {
        t.State = In::Iac;
      } else if (b == Lf) {
        // Line mode and nc end a line with a bare LF: it is Enter.
        line::Deliver(t, Cr);
      } else {
        line::Deliver(t, b);
        if (b == Cr) t.State = In::AfterCr;
      }
      break;
    case In::Iac:
      t.State = In::Data;
      if (b == Iac) {
        line::Deliver(t, Iac);
      } else if (b >= Will) {
        t.Verb = b;
        t.State = In::Option;
      } else if (b == Sb) {
        t.State = In::Sub;
      } else if (b == Ayt) {
        AnswerAyt(t);
      } // NOP, DM, BRK, IP, AO, EC, EL, GA, a stray SE: nothing for the door
      break;
    case In::Option:
      t.State = In::Data;
      Negotiate(t, t.Verb, b);
      break;
    case In::Sub:
      if (b == Iac) t.State = In::SubIac;
      break;
    case In::SubIac:
      // IAC SE ends it; IAC IAC is a 255 inside it. Any other command ends
      // it too (its SE was lost) and counts, so a broken one cannot
      // swallow the caller's keys for good.
      if (b == Iac) {
        t.State = In::Sub;
      } else if (b == Se) {
        t.State = In::Data;
      } else {
        t.State = In::Iac;
        --i; // the command byte again, after IAC
      }
      break;
    }
  }
}

bool BinaryOut(const Link &t) {
  return t.Us[Binary] == Q::Yes;
}

// The next byte from `i` on that begins a sequence: an IAC, or a CR
// when it is sent as CR NUL.
std::size_t NextSpecial(const std::uint8_t *bytes, std::size_t i, std::size_t n, bool binary) {
  if (binary) {
    const void *iac = std::memchr(bytes + i, Iac, n - i);
    return iac ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(iac) - bytes) : n;
  }
  while (i < n && bytes[i] != Iac && bytes[i] != Cr)
    ++i;
  return i;
}

// Only a sequence's bytes change where a purge may cut: the runs between
// them are passed over whole.
void Sent(line::Port &p, const std::uint8_t *bytes, std::size_t n) {
  Link &t = static_cast<Link &>(p);
  bool binary = BinaryOut(t);
  std::size_t i = 0;
  while (i < n) {
    if (t.Sending.Owed == 0) {
      i = NextSpecial(bytes, i, n, binary);
      if (i == n) break;
    }
    Track(t.Sending, bytes[i++], binary);
  }
}

// The client refused our echo: it shows what is typed itself.
bool PeerEchoes(line::Line &l) {
  return Of(l).Us[Echo] == Q::No;
}

void QueueByte(Link &t, std::uint8_t byte) {
  if (byte == Iac) {
    const std::uint8_t pair[2] = {Iac, Iac};
    line::Queue(t, pair, 2);
  } else if (byte == Cr && !BinaryOut(t)) {
    const std::uint8_t pair[2] = {Cr, Nul};
    line::Queue(t, pair, 2);
  } else {
    line::Queue(t, &byte, 1);
  }
}

void Put(line::Line &l, std::uint8_t byte) {
  QueueByte(Of(l), byte);
}

// The runs between bytes that need escaping go whole.
void PutBytes(line::Line &l, const std::uint8_t *bytes, std::size_t n) {
  Link &t = Of(l);
  bool binary = BinaryOut(t);
  std::size_t start = 0;
  for (std::size_t i = NextSpecial(bytes, 0, n, binary); i < n;
       i = NextSpecial(bytes, start, n, binary)) {
    line::QueueAll(t, bytes + start, i - start);
    QueueByte(t, bytes[i]);
    start = i + 1;
  }
  line::QueueAll(t, bytes + start, n - start);
}

// Drops the data not yet sent, but not the rest of a sequence already
// begun, nor the option commands (an answer lost would leave the client
// waiting on it).
void PurgeOutput(line::Line &l) {
  Link &t = Of(l);
  static std::uint8_t kept[txq::Capacity];
  std::size_t k = 0, i = 0, n = txq::Pending(t.Tx);
  const std::uint8_t *unsent = t.Tx.Bytes + t.Tx.Start;
  while (t.Sending.Owed > 0 && i < n) {
    Track(t.Sending, unsent[i], BinaryOut(t));
    kept[k++] = unsent[i++];
  }
  while (i < n) {
    if (unsent[i] == Iac && i + 2 < n && IsVerb(unsent[i + 1])) {
      std::memcpy(kept + k, unsent + i, 3);
      k += 3;
      i += 3;
    } else if (unsent[i] == Iac || (unsent[i] == Cr && i + 1 < n && unsent[i + 1] == Nul)) {
      i += 2;
    } else {
      ++i;
    }
  }
  txq::Clear(t.Tx);
  txq::Put(t.Tx, kept, k);
  line::Flush(t);
}

// Carrier is the connection being up; dropping DTR shuts it down; the
// line has no speed of its own: the shared operations.
constexpr line::Ops TelnetOps = socketline::OverSocket({
    .Put = Put,
    .PutBytes = PutBytes,
    .PurgeOutput = PurgeOutput,
    .PeerEchoes = PeerEchoes,
    .Decode = Decode,
    .Sent = Sent,
});

// Lowers a keepalive setting to ours, keeping a shorter one the BBS set.
void KeepAtMost(int fd, int level, int name, int value) {
  int now = 0;
  socklen_t len = sizeof now;
  if (getsockopt(fd, level, name, &now, &len) == 0 && now > 0 && now <= value) return;
  setsockopt(fd, level, name, &value, sizeof value);
}

void KeepAlive(int fd) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  KeepAtMost(fd, IPPROTO_TCP, TCP_KEEPIDLE, KeepIdleSeconds);
  KeepAtMost(fd, IPPROTO_TCP, TCP_KEEPINTVL, KeepIntervalSeconds);
  KeepAtMost(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepCount);
}

} // namespace

line::Line *Open(std::string_view setting) {
  int fd = -1;
  if (setting.substr(0, FdForm.size()) == FdForm)
    fd = socketline::TakeInherited(setting.substr(FdForm.size()));
  else if (setting.substr(0, ListenForm.size()) == ListenForm)
    fd = socketline::AcceptOne(setting.substr(ListenForm.size()));
  if (fd < 0) return nullptr; // errno says why
  Link &t = *line::Make<Link>(TelnetOps);
  line::Attach(t, fd);
  KeepAlive(fd);
  Offer(t, Will, Echo);
  Offer(t, Will, Sga);
  Offer(t, Will, Binary);
  Offer(t, Do, Binary);
  line::Flush(t);
  return &t;
}

} // namespace vp::telnet

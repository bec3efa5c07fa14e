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

enum class Rx : std::uint8_t { Data, AfterCr, Iac, Option, Sub, SubIac };

void Decode(const std::uint8_t *raw, std::size_t n);
void Sent(const std::uint8_t *bytes, std::size_t n);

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

struct Link {
  line::Port P{socketline::Send, socketline::Recv, socketline::Unsent, Decode, Sent};
  Q Us[256] = {};  // options we do
  Q Him[256] = {}; // options the client does
  Rx State = Rx::Data;
  std::uint8_t Verb = 0; // WILL/WONT/DO/DONT awaiting its option
  // Where the bytes sent so far leave a sequence (IAC pair, command,
  // CR NUL): a purge must not cut one whose start has gone.
  TxTrack Tx;
};

Link TheLink;

bool WeWant(int option) {
  return option == Binary || option == Echo || option == Sga;
}
bool WeWantHim(int option) {
  return option == Binary;
}

void Command(std::uint8_t verb, std::uint8_t option) {
  const std::uint8_t bytes[3] = {Iac, verb, option};
  line::Queue(TheLink.P, bytes, 3);
}

// RFC 1143: the client's WILL/WONT (him) or DO/DONT (us).
void Negotiate(std::uint8_t verb, std::uint8_t option) {
  bool yes = verb == Will || verb == Do;
  bool forHim = verb == Will || verb == Wont;
  Q &q = forHim ? TheLink.Him[option] : TheLink.Us[option];
  bool want = forHim ? WeWantHim(option) : WeWant(option);
  std::uint8_t agree = forHim ? Do : Will, refuse = forHim ? Dont : Wont;
  if (yes) {
    switch (q) {
    case Q::No:
      q = want ? Q::Yes : Q::No;
      Command(want ? agree : refuse, option);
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
    if (q == Q::Yes) Command(refuse, option);
    q = Q::No;
  }
}

void Offer(std::uint8_t verb, int option) {
  Q &q = verb == Will ? TheLink.Us[option] : TheLink.Him[option];
  q = Q::WantYes;
  Command(verb, static_cast<std::uint8_t>(option));
}

void AnswerAyt() {
  line::Queue(TheLink.P, reinterpret_cast<const std::uint8_t *>(AytAnswer.data()),
              AytAnswer.size());
}

void Decode(const std::uint8_t *raw, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = raw[i];
    switch (TheLink.State) {
    case Rx::AfterCr:
      TheLink.State = Rx::Data;
      // CR NUL and CR LF are one CR.
      if (b == Nul || b == Lf) break;
      [[fallthrough]];
    case Rx::Data:
      if (b == Iac) {
        TheLink.State = Rx::Iac;
      } else if (b == Lf) {
        // Line mode and nc end a line with a bare LF: it is Enter.
        line::Deliver(TheLink.P, Cr);
      } else {
        line::Deliver(TheLink.P, b);
        if (b == Cr) TheLink.State = Rx::AfterCr;
      }
      break;
    case Rx::Iac:
      TheLink.State = Rx::Data;
      if (b == Iac) {
        line::Deliver(TheLink.P, Iac);
      } else if (b >= Will) {
        TheLink.Verb = b;
        TheLink.State = Rx::Option;
      } else if (b == Sb) {
        TheLink.State = Rx::Sub;
      } else if (b == Ayt) {
        AnswerAyt();
      } // NOP, DM, BRK, IP, AO, EC, EL, GA, a stray SE: nothing for the door
      break;
    case Rx::Option:
      TheLink.State = Rx::Data;
      Negotiate(TheLink.Verb, b);
      break;
    case Rx::Sub:
      if (b == Iac) TheLink.State = Rx::SubIac;
      break;
    case Rx::SubIac:
      // IAC SE ends it; IAC IAC is a 255 inside it. Any other command ends
      // it too (its SE was lost) and counts, so a broken one cannot
      // swallow the caller's keys for good.
      if (b == Iac) {
        TheLink.State = Rx::Sub;
      } else if (b == Se) {
        TheLink.State = Rx::Data;
      } else {
        TheLink.State = Rx::Iac;
        --i; // the command byte again, after IAC
      }
      break;
    }
  }
}

bool BinaryOut() {
  return TheLink.Us[Binary] == Q::Yes;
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
void Sent(const std::uint8_t *bytes, std::size_t n) {
  bool binary = BinaryOut();
  std::size_t i = 0;
  while (i < n) {
    if (TheLink.Tx.Owed == 0) {
      i = NextSpecial(bytes, i, n, binary);
      if (i == n) break;
    }
    Track(TheLink.Tx, bytes[i++], binary);
  }
}

// The client refused our echo: it shows what is typed itself.
bool PeerEchoes() {
  return TheLink.Us[Echo] == Q::No;
}

void Put(std::uint8_t byte) {
  if (byte == Iac) {
    const std::uint8_t pair[2] = {Iac, Iac};
    line::Queue(TheLink.P, pair, 2);
  } else if (byte == Cr && !BinaryOut()) {
    const std::uint8_t pair[2] = {Cr, Nul};
    line::Queue(TheLink.P, pair, 2);
  } else {
    line::Queue(TheLink.P, &byte, 1);
  }
}

// The runs between bytes that need escaping go whole.
void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  bool binary = BinaryOut();
  std::size_t start = 0;
  for (std::size_t i = NextSpecial(bytes, 0, n, binary); i < n;
       i = NextSpecial(bytes, start, n, binary)) {
    line::QueueAll(TheLink.P, bytes + start, i - start);
    Put(bytes[i]);
    start = i + 1;
  }
  line::QueueAll(TheLink.P, bytes + start, n - start);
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
  line::ReceiveIfDue(TheLink.P);
  return line::Usable(TheLink.P);
}

// Dropping DTR hangs the caller up; raising it does nothing.
void SetDtr(bool raise) {
  if (raise || !line::Usable(TheLink.P)) return;
  line::Drain(TheLink.P, 2000);
  shutdown(TheLink.P.Fd, SHUT_RDWR);
  line::MarkGone(TheLink.P);
}

// The line has no speed of its own.
void SetParams(std::uint8_t) {}

// Drops the data not yet sent, but not the rest of a sequence already
// begun, nor the option commands (an answer lost would leave the client
// waiting on it).
void PurgeOutput() {
  static std::uint8_t kept[txq::Capacity];
  std::size_t k = 0, i = 0, n = txq::Pending(TheLink.P.Tx);
  const std::uint8_t *unsent = TheLink.P.Tx.Bytes + TheLink.P.Tx.Start;
  while (TheLink.Tx.Owed > 0 && i < n) {
    Track(TheLink.Tx, unsent[i], BinaryOut());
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
  txq::Clear(TheLink.P.Tx);
  txq::Put(TheLink.P.Tx, kept, k);
  line::Flush(TheLink.P);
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

constexpr line::Ops TelnetOps = {false,   Put,    Get,       ReceiveReady, TransmitEmpty,
                                 Carrier, SetDtr, SetParams, PurgeOutput,  PurgeInput,
                                 Pump,    Close,  PutBytes,  PeerEchoes};

// Lowers a keepalive setting to ours, keeping a shorter one the BBS set.
void KeepAtMost(int level, int name, int value) {
  int now = 0;
  socklen_t len = sizeof now;
  if (getsockopt(TheLink.P.Fd, level, name, &now, &len) == 0 && now > 0 && now <= value) return;
  setsockopt(TheLink.P.Fd, level, name, &value, sizeof value);
}

void KeepAlive() {
  int on = 1;
  setsockopt(TheLink.P.Fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  KeepAtMost(IPPROTO_TCP, TCP_KEEPIDLE, KeepIdleSeconds);
  KeepAtMost(IPPROTO_TCP, TCP_KEEPINTVL, KeepIntervalSeconds);
  KeepAtMost(IPPROTO_TCP, TCP_KEEPCNT, KeepCount);
}

} // namespace

const line::Ops *Open(std::string_view setting) {
  int fd = -1;
  if (setting.substr(0, FdForm.size()) == FdForm)
    fd = socketline::TakeInherited(setting.substr(FdForm.size()));
  else if (setting.substr(0, ListenForm.size()) == ListenForm)
    fd = socketline::AcceptOne(setting.substr(ListenForm.size()));
  if (fd < 0) return nullptr; // errno says why
  line::Attach(TheLink.P, fd);
  std::memset(TheLink.Us, 0, sizeof TheLink.Us);
  std::memset(TheLink.Him, 0, sizeof TheLink.Him);
  TheLink.State = Rx::Data;
  TheLink.Tx = TxTrack{};
  KeepAlive();
  Offer(Will, Echo);
  Offer(Will, Sga);
  Offer(Will, Binary);
  Offer(Do, Binary);
  line::Flush(TheLink.P);
  return &TelnetOps;
}

} // namespace vp::telnet

// The ip232 line through the serial driver, against our modem-emulator peer
// on loopback: the escapes both ways (split across reads too), DTR and DCD,
// the connection closing, purges, waits, and the two forms of the setting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/line/ip232.h"
#include "platform/line/serial.h"
#include "platform/os/clock.h"
#include "platform/os/wait.h"
#include "platform/screen/keyboard.h"
#include "runtime/serial.h"
#include "runtime/session.h"
#include "tests/support/eventually.h"
#include "tests/support/ip232peer.h"

namespace {

using namespace std::chrono_literals;
using vpt::PeerEvent;
using vpt::PeerRecord;

// The low form needs its length given: built from a bare literal, the string would stop at the
// zero byte and hold only the 255.
const std::string DtrHigh = "\xFF\x01", DtrLow = std::string("\xFF\x00", 2);

using vpt::Eventually;

// Everything the door has received by now.
std::string ReadAll() {
  // GetChar waits when nothing has arrived, so each call is guarded by ReceiveReady. An idle line
  // gives an empty string.
  std::string got;
  while (vp::serial::ReceiveReady())
    got += static_cast<char>(vp::serial::GetChar());
  return got;
}

// What arrived within `quiet` of the last byte.
std::string ReadQuiet(std::chrono::milliseconds quiet = 50ms) {
  // The quiet time starts afresh with each batch of bytes, so data arriving in pieces is gathered
  // whole. It also gives an escape behind the last data byte time to be taken in before the caller
  // looks at the carrier.
  std::string got;
  auto last = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last < quiet) {
    std::string more = ReadAll();
    if (!more.empty()) last = std::chrono::steady_clock::now();
    got += more;
    vp::serial::Pump();
    std::this_thread::sleep_for(1ms);
  }
  return got;
}

// This only queues the bytes. Tests that check the wire call Pump afterwards, and the purge test
// relies on the bytes still being unsent. The cast keeps 0xFF at 255 where char is signed.
void PutAll(const std::string &bytes) {
  for (char c : bytes)
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
}

std::int64_t MillisOf(void (*f)(unsigned), unsigned ms) {
  std::int64_t start = vp::clock::Millis();
  f(ms);
  return vp::clock::Millis() - start;
}

// Each test gets its own peer and an open line between Connect and TearDown. What the peer records
// is cumulative from the moment of connecting, so expectations on the wire start with the DTR
// command sent on opening.
class Ip232Line : public ::testing::Test {
protected:
  vpt::Ip232Peer *Peer = nullptr;

  // The setting must be in the environment before Init reads it. Init counts ports from zero, so
  // Init(1) goes with VERIPORT_COM2. A failed ASSERT here leaves only this helper, not the test
  // that called it.
  void Connect(const vpt::PeerScript &script = {}) {
    Peer = vpt::StartPeer(script);
    ASSERT_NE(Peer, nullptr);
    setenv("VERIPORT_COM2", vpt::PeerSetting(Peer).c_str(), 1);
    ASSERT_TRUE(vp::serial::Init(1));
    ASSERT_TRUE(vpt::WaitForPeer(Peer, [](const PeerRecord &r) { return r.Connected; }));
  }
  // The line is closed before its peer is stopped, so the old connection ends from our side. The
  // split cases also come here on their first pass, with no line open and Peer still null.
  void Reconnect(const vpt::PeerScript &script = {}) {
    vp::serial::Deinit();
    vpt::StopPeer(Peer);
    Peer = nullptr;
    Connect(script);
  }
  // Waits until the peer has received exactly `raw`, then a moment more to
  // see that nothing else follows.
  void ExpectWire(const std::string &raw) {
    // Waiting for at least the expected size lets surplus bytes end the wait too; the exact
    // comparison below then reports them.
    EXPECT_TRUE(vpt::WaitForPeer(
        Peer, [&](const PeerRecord &r) { return r.Raw.size() >= raw.size(); }, 1s));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(vpt::PeerSnapshot(Peer).Raw, raw);
  }
  // Runs after a failed ASSERT as well, so neither an open line nor the setting leaks into the
  // next test.
  void TearDown() override {
    vp::serial::Deinit();
    vpt::StopPeer(Peer);
    unsetenv("VERIPORT_COM2");
  }
};

TEST_F(Ip232Line, RaisesDtrAtOnceAndEscapesOurData255) {
  Connect();
  EXPECT_TRUE(vp::serial::IsOpen());
  EXPECT_GE(vp::wait::LineFd(), 0) << "the waits sleep on the socket";
  ExpectWire(DtrHigh);

  // No speed to set: nothing goes on the wire.
  vp::serial::SetParams(vp::ParameterByte(2400, 'E', 7, 1));
  // The literal is broken after \xFF because a following B would be read as another hex digit. The
  // length of 7 is needed for the zero byte inside.
  PutAll(std::string("A\xFF"
                     "B\xFF\xFF\x00\x01",
                     7));
  vp::serial::Pump();
  // Each of the three 255s is doubled, so 7 bytes become 10. The 0 and 1 after the doubled 255s go
  // out as they are and must not be taken for DTR commands.
  ExpectWire(DtrHigh + std::string("A\xFF\xFF"
                                   "B\xFF\xFF\xFF\xFF\x00\x01",
                                   10));
  PeerRecord r = vpt::PeerSnapshot(Peer);
  EXPECT_EQ(r.Data, std::string("A\xFF"
                                "B\xFF\xFF\x00\x01",
                                7));
  // One event for DTR going high and one for each of the 7 data bytes.
  ASSERT_EQ(r.Events.size(), 8u);
  EXPECT_EQ(r.Events[0].What, PeerEvent::DtrHigh);
  for (std::size_t i = 1; i < r.Events.size(); i++)
    EXPECT_EQ(r.Events[i].What, PeerEvent::Data) << "event " << i;
  EXPECT_TRUE(Eventually([] { return vp::serial::TransmitEmpty(); }));
}

// Both parts must yield at least one data byte, since the test waits for ReceiveReady after
// sending each of them.
struct SplitCase {
  const char *Name;
  std::string First, Second; // what the emulator sends, in two reads
  std::string Data1, Data2;  // what the door reads after each
  bool Carrier1, Carrier2;   // the line after each
};

TEST_F(Ip232Line, TakesEscapesAndLineStatesApartAcrossReads) {
  const std::string Nul(1, '\0');
  // A 255 followed by 255 is one data byte; followed by anything else it is a line state, whose
  // lowest bit is the carrier. So 2 and 0xFE mean no carrier, 1 and 3 mean carrier. In
  // PairsSplitInTheMiddle the first read gives q, one 255 and half a pair, and the next 255
  // completes that half before the w.
  const SplitCase cases[] = {
      {"Data255InOneRead", "x\xFF\xFFy", "z", "x\xFFy", "z", true, true},
      {"Data255Split", "a\xFF",
       "\xFF"
       "b",
       "a",
       "\xFF"
       "b",
       true, true},
      {"DcdLowSplit", "a\xFF", Nul + "b", "a", "b", true, false},
      {"PairsSplitInTheMiddle", "q\xFF\xFF\xFF", "\xFFw", "q\xFF", "\xFFw", true, true},
      {"RingWithoutCarrierThenBoth", "r\xFF\x02", "\xFF\x03s", "r", "s", false, true},
      {"DcdDropsAndReturns", "a\xFF" + Nul,
       "\xFF\x01"
       "b",
       "a", "b", false, true},
      {"StateByteNot255IsNoData", "m\xFF\xFE", "n", "m", "n", false, false},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new connection for each case, so that no half pair or carrier state is carried over from
    // the one before.
    Reconnect();
    vpt::PeerSendRaw(Peer, c.First);
    ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
    EXPECT_EQ(ReadQuiet(), c.Data1);
    EXPECT_FALSE(vp::serial::ReceiveReady()) << "half a pair is no byte yet";
    EXPECT_EQ(vp::serial::CarrierDetect(), c.Carrier1);
    vpt::PeerSendRaw(Peer, c.Second);
    ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
    EXPECT_EQ(ReadQuiet(), c.Data2);
    EXPECT_EQ(vp::serial::CarrierDetect(), c.Carrier2);
  }
}

TEST_F(Ip232Line, CarrierFollowsTheLastDcdStateReceived) {
  // An emulator that says at once that no call is up.
  vpt::PeerScript quiet;
  quiet.StateAtConnect = 0;
  Connect(quiet);
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
  vpt::PeerSendState(Peer, true);
  EXPECT_TRUE(Eventually([] { return vp::serial::CarrierDetect(); }));
  EXPECT_FALSE(vp::serial::ReceiveReady()) << "line states are no data";

  // Through the door: the watch decides whether a drop counts.
  vp::CarrierWatch = true;
  // With the watch on, the door's answer follows the line. With it off, the door reports a carrier
  // although the line's last state was low.
  EXPECT_TRUE(vp::CarrierPresent());
  vpt::PeerSendState(Peer, false, true);
  EXPECT_TRUE(Eventually([] { return !vp::CarrierPresent(); }));
  vp::CarrierWatch = false;
  EXPECT_TRUE(vp::CarrierPresent());
  vp::CarrierWatch = true;
}

TEST_F(Ip232Line, ClosingIsCarrierLossAfterTheLastBytesAreRead) {
  Connect();
  // PeerSendData takes plain data and the 255 arrives as one byte, whereas PeerSendRaw puts bytes
  // on the wire unescaped.
  vpt::PeerSendData(Peer, "bye\xFF");
  vpt::PeerDisconnect(Peer);
  // The loss must show while the last four bytes are still unread, so this check comes before
  // ReadAll.
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
  // A socket whose other end has closed polls as readable for ever, so leaving it in the waits
  // would make them return at once.
  EXPECT_LT(vp::wait::LineFd(), 0) << "a closed socket must not wake the waits";
  EXPECT_EQ(ReadAll(), "bye\xFF");
  EXPECT_EQ(vp::serial::GetChar(), 0) << "nothing will arrive any more";
  auto start = std::chrono::steady_clock::now();
  // Far more than one message, to show that PutChar neither blocks nor waits for room once nobody
  // can take the bytes.
  for (int i = 0; i < 20000; i++)
    vp::serial::PutChar('x');
  vp::serial::SetDtr(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "output to a closed line is dropped";
  EXPECT_TRUE(vp::serial::TransmitEmpty());
  // The bound is 90 rather than 100 to leave some slack for timer rounding.
  EXPECT_GE(MillisOf(vp::wait::ForInput, 100), 90) << "the wait sleeps, it does not spin";
  EXPECT_FALSE(vp::serial::CarrierDetect()) << "carrier stays lost";
}

TEST_F(Ip232Line, WaitsSleepThroughLineStatesAndWakeForData) {
  Connect();
  EXPECT_GE(MillisOf(vp::wait::ForInput, 100), 90);
  // A socket holding only a line state must not keep waking the wait.
  vpt::PeerSendState(Peer, false);
  std::this_thread::sleep_for(30ms);
  EXPECT_GE(MillisOf(vp::wait::ForInput, 100), 90);
  // The second wait matters: the first may be the one that takes the state off the socket, and a
  // state left there would cut this one short.
  EXPECT_GE(MillisOf(vp::wait::ForInput, 100), 90);
  EXPECT_FALSE(vp::serial::CarrierDetect());

  // The main thread is asleep inside the wait, so the key has to come from another one.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    vpt::PeerSendData(Peer, "k");
  });
  std::int64_t took = MillisOf(vp::wait::ForInput, 2000);
  later.join();
  EXPECT_LT(took, 1000) << "data wakes the wait";
  EXPECT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'k');

  // GetChar waits for a byte that is still on its way.
  std::thread again([&] {
    std::this_thread::sleep_for(50ms);
    vpt::PeerSendData(Peer, "\xFF");
  });
  // The 255 travels as a pair, so GetChar has to wait for both halves, and it must return 255, not
  // a negative number.
  EXPECT_EQ(vp::serial::GetChar(), 255);
  again.join();
}

// A door that leaves data unread (printing, or in the dialer's waits) must
// still see the carrier go: the buffer overflows as a UART's would, and
// the line state behind the lost bytes counts.
TEST_F(Ip232Line, CarrierDropBehindUnreadDataIsSeen) {
  Connect();
  std::string flood(6000, 'd');
  // Every 97th byte is a varying letter, for example a at 0, t at 97 and m at 194. In a run of
  // equal bytes a gap or a swap would go unnoticed.
  for (std::size_t i = 0; i < flood.size(); i += 97)
    flood[i] = static_cast<char>('a' + i % 26);
  vpt::PeerSendData(Peer, flood);
  vpt::PeerSendState(Peer, false);
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
  // The state was sent behind the whole flood, so once it has been seen no more data can follow
  // and a single pass is enough.
  std::string got = ReadAll();
  EXPECT_GE(got.size(), 1024u);
  EXPECT_LT(got.size(), flood.size()) << "the carrier was not read past the data";
  EXPECT_EQ(got, flood.substr(0, got.size())) << "the oldest bytes are kept, in order";
}

TEST_F(Ip232Line, PurgeInputDropsWhatArrivedButKeepsItsLineState) {
  Connect();
  vpt::PeerSendData(Peer, "abc");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'a'); // "bc" is in our buffer now
  // The six bytes are d, e, a DCD drop, f and the first half of a pair, which the purge must
  // remember.
  vpt::PeerSendRaw(Peer, std::string("de\xFF\x00"
                                     "f\xFF",
                                     6)); // and this in the socket
  std::this_thread::sleep_for(30ms);
  vp::serial::PurgeInput();
  EXPECT_FALSE(vp::serial::ReceiveReady());
  EXPECT_FALSE(vp::serial::CarrierDetect()) << "the DCD drop among the purged bytes counts";
  // The pair cut by the purge is still completed by what comes next.
  vpt::PeerSendRaw(Peer, "\xFF"
                         "x\xFF\x01");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(ReadQuiet(), "\xFFx");
  EXPECT_TRUE(vp::serial::CarrierDetect());
}

TEST_F(Ip232Line, PurgeOutputDropsUnsentDataButNoDtrChange) {
  Connect();
  // The opening DTR command must be on the wire before the purges start, so that what follows
  // depends only on them.
  ExpectWire(DtrHigh);
  PutAll("lost");
  vp::serial::PurgeOutput();
  EXPECT_TRUE(vp::serial::TransmitEmpty());
  vp::serial::SetDtr(false);
  PutAll("gone\xFF");
  vp::serial::PurgeOutput();
  PutAll("K");
  vp::serial::Pump();
  // Of everything queued, only the low command survives the second purge; K was queued after it.
  ExpectWire(DtrHigh + DtrLow + "K");
}

// MidPair means that the first byte of a pair has already been sent, so Unsent begins with its
// second half.
struct KeepCase {
  const char *Name;
  std::string Unsent;
  bool MidPair;
  std::string Kept;
};

// Unsent output as it sits in the buffer: escaped pairs whole.
TEST(Ip232Purge, KeepsThePairBegunAndTheLastDtrCommand) {
  const std::string Nul(1, '\0');
  // The scan has to go pair by pair: in 255 255 1 the first two bytes are one data byte, and a
  // search for 255 1 would find a command that isn't there. Only the last command is kept, as in
  // LowThenHigh.
  const KeepCase cases[] = {
      {"PlainData", "hello", false, ""},
      {"Nothing", "", true, ""},
      {"EscapedDataOnly",
       "a\xFF\xFF"
       "b",
       false, ""},
      {"EscapedDataThenNul", "\xFF\xFF" + Nul, false, ""},
      {"DtrLowAmongData", "ab\xFF" + Nul + "cd", false, "\xFF" + Nul},
      {"LowThenHigh",
       "\xFF" + Nul +
           "x\xFF\x01"
           "y",
       false, "\xFF\x01"},
      {"SecondHalfOfData255", "\xFFzz", true, "\xFF"},
      {"SecondHalfOfDtrLow", Nul + "zz", true, Nul},
      {"SecondHalfThenHigh", Nul + "z\xFF\x01", true, Nul + "\xFF\x01"},
      {"DataByte1IsNoCommand", "\xFF\xFF\x01", false, ""},
  };
  for (const KeepCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Three bytes are the most that can be kept: the second half of a begun pair and one two-byte
    // command. The filling of 7 shows that an expected zero was really written.
    std::uint8_t kept[3] = {7, 7, 7};
    std::size_t n = vp::ip232::KeptOnPurge(reinterpret_cast<const std::uint8_t *>(c.Unsent.data()),
                                           c.Unsent.size(), c.MidPair, kept);
    ASSERT_LE(n, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(kept), n), c.Kept);
  }
}

TEST_F(Ip232Line, ReleaseSendsWhatIsBufferedAndKeepsTheCall) {
  Connect();
  PutAll("NO CARRIER");
  // Nothing has pumped the line since the text was queued, so Deinit itself has to send it.
  vp::serial::Deinit();
  EXPECT_FALSE(vp::serial::IsOpen());
  EXPECT_LT(vp::wait::LineFd(), 0);
  ASSERT_TRUE(vpt::WaitForPeer(Peer, [](const PeerRecord &r) { return r.Data.size() >= 10; }));
  PeerRecord r = vpt::PeerSnapshot(Peer);
  EXPECT_EQ(r.Data, "NO CARRIER");
  for (const PeerEvent &e : r.Events)
    EXPECT_NE(e.What, PeerEvent::DtrLow) << "the door's end drops no call";
}

// The door's hang-up: DTR low after what was sent before it, then high
// again; keys typed meanwhile are purged.
TEST_F(Ip232Line, DoorHangUpDropsAndRaisesDtrInOrder) {
  vpt::PeerScript keeps;
  keeps.HangUpOnDtrLow = false; // a modem that ignores DTR: the carrier stays
  Connect(keeps);
  vp::Session = vp::SessionInfo{};
  // Session ports count from one, so 2 is the line opened by Init(1).
  vp::Session.ComPort = 2;
  vp::Session.LocalSession = false;
  vp::CarrierWatch = true;
  vpt::PeerSendData(Peer, "typed");
  ASSERT_TRUE(Eventually([] { return vp::ComCharReady(); }));
  for (char c : std::string("bye"))
    vp::ComPutChar(static_cast<std::uint8_t>(c));
  // A local key ends the hang-up's wait at once.
  const std::uint8_t key = 'q';
  // Pushed beforehand because HangUp returns only when it is done. The key must still be there
  // afterwards: the purge covers the line's input, not the local keyboard.
  vp::keyboard::PushKeys(&key, 1);
  vp::HangUp();
  EXPECT_FALSE(vp::ComCharReady()) << "keys typed before the hang-up are purged";
  ASSERT_TRUE(vp::keyboard::KeyPressed());
  EXPECT_EQ(vp::keyboard::ReadKey(), 'q');
  ExpectWire(DtrHigh + "bye" + DtrLow + DtrHigh);
}

TEST_F(Ip232Line, InheritedSocketIsTheLine) {
  Peer = vpt::StartPeer();
  ASSERT_NE(Peer, nullptr);
  int fd = vpt::ConnectToPeer(Peer);
  ASSERT_GE(fd, 0);
  // Taken before Init to compare with afterwards. File status flags belong to the open socket, not
  // to the descriptor, so making it non-blocking here would change it for every process sharing
  // it.
  int flags = fcntl(fd, F_GETFL);
  setenv("VERIPORT_COM2", ("ip232-fd:" + std::to_string(fd)).c_str(), 1);
  ASSERT_TRUE(vp::serial::Init(1));
  EXPECT_EQ(vp::wait::LineFd(), fd);
  EXPECT_EQ(fcntl(fd, F_GETFL), flags) << "the descriptor is shared with the BBS: flags stay";
  EXPECT_TRUE(vp::serial::CarrierDetect()) << "a handed-over line is connected";
  ExpectWire(DtrHigh);
  PutAll("x\xFF");
  vp::serial::Pump();
  ExpectWire(DtrHigh + "x\xFF\xFF");
  vpt::PeerSendData(Peer, "y\xFF");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(ReadQuiet(), "y\xFF");
}

TEST(Ip232Init, NoConnectionMeansNoDriver) {
  int refused = vpt::RefusedPort();
  ASSERT_GT(refused, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  int datagram = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(unconnected, 0);
  ASSERT_GE(datagram, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(9);
  // Connecting a datagram socket only records the address, so this succeeds with nobody there. It
  // gives a socket that has a peer but is of the wrong type.
  ASSERT_EQ(connect(datagram, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system pick a free one. A listening socket is of the right type but has no
  // peer.
  a.sin_port = 0;
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 1), 0);

  const std::string fd = "ip232-fd:";
  // The first half are addresses that are refused or malformed, with ports 0 and 70000 just
  // outside the valid range. The second half are descriptors that are no number, not open, or not
  // a connected stream socket.
  const std::vector<std::string> settings = {
      "ip232:127.0.0.1:" + std::to_string(refused),
      "ip232:",
      "ip232:127.0.0.1",
      "ip232:127.0.0.1:",
      "ip232:127.0.0.1:0",
      "ip232:127.0.0.1:70000",
      "ip232:127.0.0.1:23x",
      "ip232::23",
      fd,
      fd + "x",
      fd + "-1",
      fd + std::to_string(pipeFds[0]),
      fd + std::to_string(unconnected),
      fd + std::to_string(datagram),
      fd + std::to_string(listening),
      fd + "999999",
  };
  auto start = std::chrono::steady_clock::now();
  for (const std::string &s : settings) {
    SCOPED_TRACE(s);
    setenv("VERIPORT_COM3", s.c_str(), 1);
    EXPECT_FALSE(vp::serial::Init(2));
    EXPECT_FALSE(vp::serial::IsOpen());
    EXPECT_LT(vp::wait::LineFd(), 0);
  }
  // The limit covers all 16 settings together, so retrying or waiting on even a few of them would
  // break it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a refusal is not waited out";
  unsetenv("VERIPORT_COM3");
  for (int f : {pipeFds[0], pipeFds[1], unconnected, datagram, listening})
    close(f);
}

} // namespace

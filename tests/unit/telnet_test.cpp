// The telnet line through the serial driver, the door's end of a loopback
// TCP connection handed over as telnet-fd:N and the test playing the
// client: the offer at the start, RFC 1143 answers (no loops, none for a
// state that holds), commands and subnegotiations taken out of the data
// (split across reads too), IAC IAC and CR NUL / CR LF both ways, AYT,
// purges, keepalive, DTR drop and the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/line/serial.h"
#include "tests/support/eventually.h"
#include "tests/support/telnetpeer.h"

namespace {

using namespace std::chrono_literals;
using vpt::Eventually;
using vpt::TelnetCommand;
using vpt::TnDo;
using vpt::TnDont;
using vpt::TnWill;
using vpt::TnWont;

constexpr int Binary = 0, Echo = 1, Sga = 3, Ttype = 24, Naws = 31;
const std::string Iac = "\xFF";

std::string Cmd(int verb, int option) {
  return TelnetCommand(verb, option);
}

class TelnetLine : public ::testing::Test {
protected:
  vpt::TcpPair Pair;
  vpt::TelnetCaller Client;

  void SetUp() override {
    Pair = vpt::ConnectedPair();
    ASSERT_GE(Pair.Door, 0);
    Client.Fd = Pair.Caller;
  }
  void Open() {
    setenv("VERIPORT_COM2", ("telnet-fd:" + std::to_string(Pair.Door)).c_str(), 1);
    ASSERT_TRUE(vp::serial::Init(1));
    ASSERT_TRUE(vp::serial::CarrierDetect());
  }
  void TearDown() override {
    vp::serial::Deinit();
    if (Pair.Door >= 0) close(Pair.Door);
    if (Pair.Caller >= 0) close(Pair.Caller);
    unsetenv("VERIPORT_COM2");
  }
  // What the client received within a quiet moment, from here on.
  std::string Received() {
    std::size_t from = Client.Raw.size();
    for (int i = 0; i < 5; ++i) {
      vp::serial::Pump();
      vpt::Pump(Client, 20ms);
    }
    return Client.Raw.substr(from);
  }
  // Every byte the door took as data, within a quiet moment.
  std::string Keys() {
    std::string got;
    for (int i = 0; i < 5; ++i) {
      vp::serial::Pump();
      while (vp::serial::ReceiveReady())
        got += static_cast<char>(vp::serial::GetChar());
      std::this_thread::sleep_for(10ms);
    }
    return got;
  }
  // Opens and takes the offer, the client agreeing to all of it.
  void OpenAgreed() {
    Open();
    Received();
    vpt::Send(Client, Cmd(TnDo, Echo) + Cmd(TnDo, Sga) + Cmd(TnDo, Binary) + Cmd(TnWill, Binary));
    EXPECT_EQ(Received(), "") << "agreement to an offer is not answered";
  }
};

TEST_F(TelnetLine, OffersEchoSuppressGoAheadAndBinaryAtTheStart) {
  Open();
  EXPECT_EQ(Received(),
            Cmd(TnWill, Echo) + Cmd(TnWill, Sga) + Cmd(TnWill, Binary) + Cmd(TnDo, Binary));
  EXPECT_FALSE(vp::serial::CanDial());
}

struct Exchange {
  const char *What;
  std::string Client; // what the client sends
  std::string Door;   // what the door answers
};

// Each row after the client agreed to the offer; rows run in order on one
// connection.
TEST_F(TelnetLine, AnswersFollowRfc1143) {
  OpenAgreed();
  const Exchange rows[] = {
      {"a request for a state that holds", Cmd(TnDo, Echo) + Cmd(TnWill, Binary), ""},
      {"an option we do not do", Cmd(TnDo, Ttype), Cmd(TnWont, Ttype)},
      {"an option we do not want of the client", Cmd(TnWill, Naws), Cmd(TnDont, Naws)},
      {"asked again after a refusal", Cmd(TnDo, Ttype), Cmd(TnWont, Ttype)},
      {"refusals of what is off already", Cmd(TnWont, Naws) + Cmd(TnDont, Ttype), ""},
      {"switching echo off", Cmd(TnDont, Echo), Cmd(TnWont, Echo)},
      {"and on again", Cmd(TnDo, Echo), Cmd(TnWill, Echo)},
      {"the client leaving binary", Cmd(TnWont, Binary), Cmd(TnDont, Binary)},
      {"the client offering binary again", Cmd(TnWill, Binary), Cmd(TnDo, Binary)},
  };
  for (const Exchange &r : rows) {
    vpt::Send(Client, r.Client);
    EXPECT_EQ(Received(), r.Door) << r.What;
  }
  EXPECT_EQ(Keys(), "") << "negotiation is no data";
  EXPECT_TRUE(vp::serial::CarrierDetect());
}

// A client that refuses the offer and then answers every answer the door
// gives with its opposite: the exchange ends, both ways round.
TEST_F(TelnetLine, NoNegotiationLoops) {
  Open();
  Received();
  vpt::Send(Client,
            Cmd(TnDont, Echo) + Cmd(TnDont, Sga) + Cmd(TnDont, Binary) + Cmd(TnWont, Binary));
  EXPECT_EQ(Received(), "") << "a refused offer is not answered";
  vpt::Send(Client, Cmd(TnWont, Echo) + Cmd(TnDont, Echo) + Cmd(TnWont, Binary));
  EXPECT_EQ(Received(), "") << "refusals of what is off";
  // The client asks, is granted, then says no: the door says no once.
  vpt::Send(Client, Cmd(TnDo, Echo));
  EXPECT_EQ(Received(), Cmd(TnWill, Echo));
  vpt::Send(Client, Cmd(TnDont, Echo));
  EXPECT_EQ(Received(), Cmd(TnWont, Echo));
  vpt::Send(Client, Cmd(TnDont, Echo));
  EXPECT_EQ(Received(), "");
}

struct DataCase {
  const char *What;
  std::string Sent;
  std::string Keys;
};

TEST_F(TelnetLine, CommandsAndSubnegotiationsNeverBecomeKeys) {
  OpenAgreed();
  const std::string nop = "\xFF\xF1", dm = "\xFF\xF2", brk = "\xFF\xF3", ip = "\xFF\xF4",
                    ao = "\xFF\xF5", ec = "\xFF\xF7", el = "\xFF\xF8", ga = "\xFF\xF9";
  const std::string sb = "\xFF\xFA", se = "\xFF\xF0";
  const DataCase cases[] = {
      {"every command", "a" + nop + dm + brk + ip + ao + ec + el + ga + "b", "ab"},
      {"IAC IAC is a data 255", "P\xFF\xFFW", "P\xFFW"},
      {"a subnegotiation", "x" + sb + "\x18\x00VT100" + se + "y", "xy"},
      {"a long one holding IAC IAC",
       "1" + sb + "\x1F" + std::string(3000, 'z') + "\xFF\xFF" + se + "2", "12"},
      {"CR NUL is one CR", "A\r" + std::string(1, '\0') + "B", "A\rB"},
      {"CR LF is one CR", "A\r\nB", "A\rB"},
      {"a lone CR stays", "A\rB", "A\rB"},
      {"a bare LF (line mode, nc) is Enter", "SECRET\nB\n\n", "SECRET\rB\r\r"},
      {"LF CR is two Enters, CR LF CR LF two", "A\n\rB\r\n\r\n", "A\r\rB\r\r"},
      {"a stray SE", se + "k", "k"},
      {"a command ends a subnegotiation whose SE was lost", sb + "\x18\x01" + ga + "ok", "ok"},
  };
  for (const DataCase &c : cases) {
    vpt::Send(Client, c.Sent);
    EXPECT_EQ(Keys(), c.Keys) << c.What;
  }
  // The same, a byte per read.
  for (const DataCase &c : cases) {
    for (char b : c.Sent) {
      vpt::Send(Client, std::string(1, b));
      vp::serial::Pump();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Keys(), c.Keys) << c.What << ", split";
  }
  EXPECT_EQ(Received(), "") << "nothing is answered to them";
  EXPECT_TRUE(vp::serial::CarrierDetect());
}

// A client in line mode refuses our echo and shows the keys itself; the
// door's echo follows what the client last said.
TEST_F(TelnetLine, PeerEchoesOnlyOnceTheClientRefusedOurEcho) {
  Open();
  Received();
  EXPECT_FALSE(vp::serial::PeerEchoes()) << "no answer yet: a client echoes once asked";
  vpt::Send(Client, Cmd(TnDo, Echo) + Cmd(TnDo, Sga));
  Received();
  EXPECT_FALSE(vp::serial::PeerEchoes());
  vpt::Send(Client, Cmd(TnDont, Sga) + Cmd(TnDont, Echo));
  EXPECT_EQ(Received(), Cmd(TnWont, Sga) + Cmd(TnWont, Echo));
  EXPECT_TRUE(vp::serial::PeerEchoes());
  vpt::Send(Client, Cmd(TnDo, Echo)); // back to character mode
  EXPECT_EQ(Received(), Cmd(TnWill, Echo));
  EXPECT_FALSE(vp::serial::PeerEchoes());
}

TEST_F(TelnetLine, AreYouThereIsAnswered) {
  OpenAgreed();
  vpt::Send(Client, "\xFF\xF6");
  EXPECT_EQ(Received(), "\r\n[Yes]\r\n");
  EXPECT_EQ(Keys(), "");
}

TEST_F(TelnetLine, OutputEscapesIacAndCrOutsideBinary) {
  Open();
  Received();
  for (char c : std::string("\xFF\r\n"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(Received(), std::string("\xFF\xFF\r\0\n", 5)) << "before binary is agreed";
  const std::string block = "a\xFF\rb\r\xFF";
  vp::serial::PutBytes(reinterpret_cast<const std::uint8_t *>(block.data()), block.size());
  EXPECT_EQ(Received(), std::string("a\xFF\xFF\r\0b\r\0\xFF\xFF", 10)) << "a block the same";
  vpt::Send(Client, Cmd(TnDo, Binary));
  Received();
  for (char c : std::string("\xFF\r\n"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(Received(), "\xFF\xFF\r\n") << "in binary mode";
  vp::serial::PutBytes(reinterpret_cast<const std::uint8_t *>(block.data()), block.size());
  EXPECT_EQ(Received(), "a\xFF\xFF\rb\r\xFF\xFF") << "a block in binary mode";
}

// A purge drops data, not the answers to the client's requests.
TEST_F(TelnetLine, PurgeKeepsOptionAnswers) {
  OpenAgreed();
  vpt::Send(Client, Cmd(TnDo, Ttype));
  // The answer is queued when the request is read; data follows it.
  std::this_thread::sleep_for(20ms);
  vp::serial::ReceiveReady();
  for (char c : std::string("dropped\xFF"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  vp::serial::PurgeOutput();
  vp::serial::PutChar('K');
  EXPECT_EQ(Received(), Cmd(TnWont, Ttype) + "K");
}

TEST_F(TelnetLine, ClientClosingIsCarrierLoss) {
  Open();
  close(Pair.Caller);
  Pair.Caller = -1;
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
  EXPECT_EQ(vp::serial::GetChar(), 0) << "nothing waits for a gone caller";
}

TEST_F(TelnetLine, ResetIsCarrierLoss) {
  Open();
  linger l{1, 0};
  setsockopt(Pair.Caller, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(Pair.Caller);
  Pair.Caller = -1;
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
}

// Keepalive goes on with probes within a few minutes; a BBS's shorter
// setting stays.
TEST_F(TelnetLine, KeepaliveFindsADeadPeerWithinMinutes) {
  int idle = 5;
  ASSERT_EQ(setsockopt(Pair.Door, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle), 0);
  Open();
  int on = 0, interval = 0, count = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(Pair.Door, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(getsockopt(Pair.Door, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len), 0);
  EXPECT_EQ(idle, 5) << "the shorter setting stays";
  ASSERT_EQ(getsockopt(Pair.Door, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len), 0);
  ASSERT_EQ(getsockopt(Pair.Door, IPPROTO_TCP, TCP_KEEPCNT, &count, &len), 0);
  EXPECT_LE(idle + interval * count, 180) << idle << " " << interval << " " << count;
}

TEST_F(TelnetLine, DtrDropHangsUpTheCaller) {
  Open();
  Received();
  vp::serial::PutChar('!');
  vp::serial::SetDtr(false);
  EXPECT_TRUE(vpt::WaitGone(Client, 1000ms));
  EXPECT_EQ(vpt::ParseTelnet(Client.Raw).Data, "!") << "what was printed before goes first";
  EXPECT_FALSE(vp::serial::CarrierDetect());
}

TEST_F(TelnetLine, TheEndClosesOnlyTheDoorsDescriptor) {
  int bbs = dup(Pair.Door); // the BBS's own copy
  ASSERT_GE(bbs, 0);
  Open();
  Received();
  vp::serial::PutChar('x');
  vp::serial::Deinit();
  EXPECT_EQ(Received(), "x");
  EXPECT_FALSE(Client.Gone);
  ASSERT_EQ(write(bbs, "BBS", 3), 3) << "the BBS still has the caller";
  EXPECT_EQ(Received(), "BBS");
  close(bbs);
}

TEST(TelnetSetting, MalformedOrNoSocketMeansNoDriver) {
  for (const char *v : {"telnet-fd:", "telnet-fd:x", "telnet-fd:0", "telnet-fd:9999",
                        "telnet-listen:", "telnet-listen:host:"}) {
    setenv("VERIPORT_COM2", v, 1);
    EXPECT_FALSE(vp::serial::Init(1)) << v;
  }
  unsetenv("VERIPORT_COM2");
}

} // namespace

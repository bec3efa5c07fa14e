// The serial line: the parameter byte, the driver on a real pseudo-terminal
// pair, and the door's port operations (local sessions touch no device).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/line/serial.h"
#include "platform/os/clock.h"
#include "platform/os/program.h"
#include "platform/os/wait.h"
#include "platform/screen/console.h"
#include "platform/screen/keyboard.h"
#include "runtime/connection.h"
#include "runtime/input.h"
#include "runtime/output.h"
#include "runtime/serial.h"
#include "runtime/session.h"
#include "tests/support/eventually.h"
#include "tests/support/screen_model.h"

namespace {

using namespace std::chrono_literals;

struct ByteCase {
  std::uint16_t Rate;
  char Parity;
  int Data, Stop;
  int Expected;
};

TEST(ParameterByte, EveryRowOfTheTable) {
  const ByteCase cases[] = {
      {300, 'N', 8, 1, 0x43},
      {600, 'N', 8, 1, 0x63},
      {1200, 'N', 8, 1, 0x83},
      {2400, 'N', 8, 1, 163},
      {4800, 'N', 8, 1, 0xC3},
      {9600, 'N', 8, 1, 0xE3},
      {19200, 'N', 8, 1, 3},
      {38400, 'N', 8, 1, 0x23},
      // Rates the table does not know take the 19200 code.
      {14400, 'N', 8, 1, 3},
      {57600, 'N', 8, 1, 3},
      {1, 'N', 8, 1, 3},
      // Parity: "n" and "N" differ, both cases of O and E agree.
      {2400, 'n', 8, 1, 163 + 16},
      {2400, 'O', 8, 1, 163 + 8},
      {2400, 'o', 8, 1, 163 + 8},
      {2400, 'E', 8, 1, 163 + 24},
      {2400, 'e', 8, 1, 163 + 24},
      {2400, 'X', 8, 1, 163},
      // Data bits 5 to 8; anything else adds nothing.
      {2400, 'N', 5, 1, 160},
      {2400, 'N', 6, 1, 161},
      {2400, 'N', 7, 1, 162},
      {2400, 'N', 9, 1, 160},
      {2400, 'N', 0, 1, 160},
      // Stop bits: only 2 counts.
      {2400, 'N', 8, 2, 167},
      {2400, 'N', 8, 3, 163},
      {2400, 'N', 8, 0, 163},
      {1200, 'E', 7, 1, 128 + 24 + 2},
      {38400, 'e', 5, 2, 32 + 24 + 4},
  };
  for (const ByteCase &c : cases) {
    EXPECT_EQ(vp::ParameterByte(c.Rate, c.Parity, c.Data, c.Stop), c.Expected)
        << c.Rate << " " << c.Parity << c.Data << c.Stop;
  }
  EXPECT_EQ(vp::ParameterByte(0, 'E', 7, 2), 0) << "rate 0 programs nothing";
}

// A pseudo-terminal pair: the driver gets the slave as COM2, the test plays
// the modem at the master.
struct Pty {
  int Master = -1;
  std::string SlaveName;

  void Open() {
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(grantpt(Master), 0);
    ASSERT_EQ(unlockpt(Master), 0);
    SlaveName = ptsname(Master);
    setenv("VERIPORT_COM2", SlaveName.c_str(), 1);
  }
  void CloseMaster() {
    if (Master >= 0) close(Master);
    Master = -1;
  }
  // What the slave's termios is now, through a descriptor of our own.
  termios SlaveTermios() const {
    termios t{};
    int fd = open(SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
  speed_t SlaveSpeed() const {
    termios t = SlaveTermios();
    return cfgetospeed(&t);
  }
  void Send(const std::string &bytes) const {
    ASSERT_EQ(write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what arrives within `quiet` of the last byte.
  std::string Drain(std::chrono::milliseconds quiet = 100ms) const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p = {Master, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      ssize_t n = read(Master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

using vpt::Eventually;

class SerialDriver : public ::testing::Test {
protected:
  Pty pty;
  void SetUp() override {
    pty.Open();
    ASSERT_TRUE(vp::serial::Init(1));
  }
  void TearDown() override {
    vp::serial::Deinit();
    pty.CloseMaster();
    unsetenv("VERIPORT_COM2");
  }
};

TEST_F(SerialDriver, OpensRawWithoutModemControlHangup) {
  EXPECT_TRUE(vp::serial::IsOpen());
  EXPECT_GE(vp::wait::LineFd(), 0) << "the waits sleep on the line";
  termios t = pty.SlaveTermios();
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  EXPECT_TRUE(vp::serial::CarrierDetect()) << "a pty's carrier is its far end being open";
}

struct FramingCase {
  std::uint16_t Rate;
  char Parity;
  int Data, Stop;
  // What the driver makes of the byte.
  unsigned LineRate;
  char LineParity;
  speed_t Speed;
};
const FramingCase FramingCases[] = {
    {2400, 'N', 8, 1, 2400, 'N', B2400},    {1200, 'E', 7, 1, 1200, 'E', B1200},
    {9600, 'O', 8, 2, 9600, 'O', B9600},    {300, 'n', 5, 1, 300, 'N', B300},
    {600, 'e', 6, 2, 600, 'E', B600},       {4800, 'N', 8, 1, 4800, 'N', B4800},
    {19200, 'N', 8, 1, 19200, 'N', B19200}, {38400, 'o', 7, 1, 38400, 'O', B38400},
    {14400, 'N', 8, 1, 19200, 'N', B19200}, {300, 'X', 9, 3, 300, 'N', B300},
};

std::string Name(const FramingCase &c) {
  return std::to_string(c.Rate) + c.Parity + std::to_string(c.Data) + std::to_string(c.Stop);
}

TEST(DecodeParams, ReadsBackWhatTheDoorEncodes) {
  for (const FramingCase &c : FramingCases) {
    SCOPED_TRACE(Name(c));
    vp::serial::LineSettings s =
        vp::serial::DecodeParams(vp::ParameterByte(c.Rate, c.Parity, c.Data, c.Stop));
    EXPECT_EQ(s.Rate, c.LineRate);
    EXPECT_EQ(s.Parity, c.LineParity);
    EXPECT_EQ(s.DataBits, c.Data >= 5 && c.Data <= 8 ? c.Data : 5);
    EXPECT_EQ(s.StopBits, c.Stop == 2 ? 2 : 1);
  }
}

// Linux pseudo-terminals keep CS8 without parity whatever is asked, so the
// pty shows the speed, the stop bits and the odd/even choice.
TEST_F(SerialDriver, ParameterByteProgramsTheDevice) {
  for (const FramingCase &c : FramingCases) {
    SCOPED_TRACE(Name(c));
    vp::serial::SetParams(vp::ParameterByte(c.Rate, c.Parity, c.Data, c.Stop));
    termios t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), c.Speed);
    EXPECT_EQ(cfgetispeed(&t), c.Speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.Stop == 2);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.LineParity == 'O');
    EXPECT_TRUE(t.c_cflag & CLOCAL) << "framing changes keep the line settings";
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_cflag & HUPCL);
  }
}

// Read and write system calls of the calling thread so far.
struct IoCalls {
  long Reads = -1, Writes = -1;
};
IoCalls ThreadIoCalls() {
  IoCalls c;
  FILE *f = std::fopen("/proc/thread-self/io", "r");
  if (!f) return c;
  char name[32];
  long value;
  while (std::fscanf(f, "%31[^:]: %ld\n", name, &value) == 2) {
    if (std::string(name) == "syscr") c.Reads = value;
    if (std::string(name) == "syscw") c.Writes = value;
  }
  std::fclose(f);
  return c;
}

constexpr std::size_t ListingSize = 100 * 1024;
std::uint8_t ListingByte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
}

struct ListingResult {
  std::string Received;
  std::chrono::steady_clock::duration Took;
  long Reads, Writes; // of the sending thread
};

// Sends the 100 KiB listing through `send` (one call per byte) and waits
// with `drained` until it has left, while a thread plays the far end.
template <typename Send, typename Drained>
ListingResult RunListing(const Pty &pty, Send send, Drained drained) {
  ListingResult r;
  std::thread reader([&] {
    char buf[8192];
    while (r.Received.size() < ListingSize) {
      pollfd p = {pty.Master, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(pty.Master, buf, sizeof buf);
      if (n <= 0) break;
      r.Received.append(buf, static_cast<std::size_t>(n));
    }
  });
  IoCalls before = ThreadIoCalls();
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < ListingSize; i++)
    send(ListingByte(i));
  while (!drained())
    vp::wait::ForInput(10);
  r.Took = std::chrono::steady_clock::now() - start;
  IoCalls after = ThreadIoCalls();
  reader.join();
  r.Reads = after.Reads - before.Reads;
  r.Writes = after.Writes - before.Writes;
  return r;
}

void ExpectListingArrived(const ListingResult &r) {
  ASSERT_EQ(r.Received.size(), ListingSize);
  for (std::size_t i = 0; i < ListingSize; i++) {
    ASSERT_EQ(static_cast<std::uint8_t>(r.Received[i]), ListingByte(i)) << "at byte " << i;
  }
  EXPECT_LT(r.Took, 500ms);
}

TEST_F(SerialDriver, HundredKilobytesArriveInOrderInFewWrites) {
  ListingResult r = RunListing(
      pty, [](std::uint8_t b) { vp::serial::PutChar(b); },
      [] { return vp::serial::TransmitEmpty(); });
  ExpectListingArrived(r);
  if (r.Writes < 0) GTEST_SKIP() << "no /proc/thread-self/io";
  EXPECT_LE(r.Writes, static_cast<long>(ListingSize / 128)) << "output must leave in batches";
}

TEST_F(SerialDriver, SmallOutputWaitsInOurBufferUntilPumped) {
  for (char c : std::string("ATZ\r"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(pty.Drain(30ms), "") << "a few bytes stay queued";
  vp::serial::Pump();
  EXPECT_TRUE(vp::serial::TransmitEmpty());
  EXPECT_EQ(pty.Drain(), "ATZ\r");
}

// Asking whether the line is busy hands our queue to the device first: an
// echo still in our queue is not the line sending.
TEST_F(SerialDriver, QueuedBytesDoNotCountAsTheLineSending) {
  for (char c : std::string("ATZ\r"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  EXPECT_TRUE(vp::serial::TransmitEmpty());
  EXPECT_EQ(pty.Drain(), "ATZ\r");
}

TEST_F(SerialDriver, ReceivedBytesComeInOrder) {
  EXPECT_FALSE(vp::serial::ReceiveReady());
  pty.Send("CONNECT 2400\r");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  std::string got;
  for (int i = 0; i < 13; i++)
    got += static_cast<char>(vp::serial::GetChar());
  EXPECT_EQ(got, "CONNECT 2400\r");
  EXPECT_FALSE(vp::serial::ReceiveReady());

  // GetChar waits for a byte that is still on its way.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    pty.Send("Z");
  });
  EXPECT_EQ(vp::serial::GetChar(), 'Z');
  later.join();
}

// What a caller's program sends for Enter (CR, CR LF, or a bare LF from a
// telnet client in line mode or nc behind a bridge) is one CR each.
TEST_F(SerialDriver, EachLineEndIsOneEnter) {
  struct Case {
    std::string Sent, Keys;
  };
  const Case cases[] = {{"a\rb", "a\rb"},
                        {"a\r\nb", "a\rb"},
                        {"a\nb", "a\rb"},
                        {"\n\n", "\r\r"},
                        {"\r\r\n", "\r\r"},
                        {"\n\r\n", "\r\r"},
                        {std::string("\r\0", 2), std::string("\r\0", 2)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Sent);
    pty.Send(c.Sent + "!");
    std::string got;
    ASSERT_TRUE(Eventually([&] {
      while (vp::serial::ReceiveReady())
        got += static_cast<char>(vp::serial::GetChar());
      return !got.empty() && got.back() == '!';
    }));
    EXPECT_EQ(got, c.Keys + "!");
  }
}

// The LF of a CR LF that a slow line splits is still the same Enter, even
// when the door purged the CR before the LF came.
TEST_F(SerialDriver, TheLfOfAPurgedCrIsNoEnter) {
  pty.Send("x\r");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'x');
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  vp::serial::PurgeInput();
  pty.Send("\ny");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'y');
}

TEST_F(SerialDriver, PurgeInputDropsBufferedAndQueuedBytes) {
  pty.Send("abc");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'a'); // "bc" now in our buffer
  pty.Send("def");                       // and this in the device's queue
  std::this_thread::sleep_for(20ms);
  vp::serial::PurgeInput();
  EXPECT_FALSE(vp::serial::ReceiveReady());
  pty.Send("x");
  ASSERT_TRUE(Eventually([] { return vp::serial::ReceiveReady(); }));
  EXPECT_EQ(vp::serial::GetChar(), 'x');
}

TEST_F(SerialDriver, PurgeOutputDropsUnsentBytes) {
  for (char c : std::string("lost"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  vp::serial::PurgeOutput();
  EXPECT_TRUE(vp::serial::TransmitEmpty());
  vp::serial::PutChar('K');
  vp::serial::Pump();
  EXPECT_EQ(pty.Drain(), "K");
}

TEST_F(SerialDriver, FarEndClosingDropsCarrierAndNothingHangs) {
  ASSERT_TRUE(vp::serial::CarrierDetect());
  pty.CloseMaster();
  EXPECT_TRUE(Eventually([] { return !vp::serial::CarrierDetect(); }));
  EXPECT_LT(vp::wait::LineFd(), 0) << "a hung-up line must not wake the waits";
  // Output to a line that is gone neither blocks nor fails loudly.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; i++)
    vp::serial::PutChar('x');
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(vp::serial::ReceiveReady());
  EXPECT_EQ(vp::serial::GetChar(), 0) << "nothing will arrive on a hung-up line";
  EXPECT_FALSE(vp::serial::CarrierDetect()) << "carrier stays lost";
}

TEST_F(SerialDriver, DeinitSendsWhatIsBufferedAndKeepsTheLine) {
  for (char c : std::string("NO CARRIER"))
    vp::serial::PutChar(static_cast<std::uint8_t>(c));
  vp::serial::Deinit();
  EXPECT_FALSE(vp::serial::IsOpen());
  EXPECT_LT(vp::wait::LineFd(), 0);
  EXPECT_EQ(pty.Drain(), "NO CARRIER");
  EXPECT_FALSE(pty.SlaveTermios().c_cflag & HUPCL);
}

// ---- A far end that stops reading: the door waits inside its write ----

// More than the device and our queue hold together.
const std::string Flood(1 << 20, 'x');

TEST_F(SerialDriver, HangUpEndsAWriteThatWaitsForTheLine) {
  int master = pty.Master;
  std::thread farEnd([master] {
    std::this_thread::sleep_for(200ms);
    close(master);
  });
  auto start = std::chrono::steady_clock::now();
  vp::serial::PutBytes(reinterpret_cast<const std::uint8_t *>(Flood.data()), Flood.size());
  auto took = std::chrono::steady_clock::now() - start;
  farEnd.join();
  pty.Master = -1;
  EXPECT_GE(took, 150ms) << "the line took everything: nothing waited";
  EXPECT_LT(took, 500ms);
  EXPECT_FALSE(vp::serial::CarrierDetect());
}

struct StalledSignalCase {
  const char *Name;
  // The signal is taken by the thread that writes, which cuts the write
  // short, or by another one, which passes it on to the writer: the
  // write's own time bound is far longer than the test's.
  bool ToTheWriter;
};

class StalledLineSignal : public SerialDriver,
                          public ::testing::WithParamInterface<StalledSignalCase> {};

TEST_P(StalledLineSignal, EndsTheDoorWithinAFewHundredMilliseconds) {
  bool toWriter = GetParam().ToTheWriter;
  EXPECT_EXIT(
      {
        vp::program::InstallSignalHandlers();
        pthread_t writer = pthread_self();
        std::thread other([writer, toWriter] {
          std::this_thread::sleep_for(200ms);
          pthread_kill(toWriter ? writer : pthread_self(), SIGTERM);
          std::this_thread::sleep_for(400ms);
          std::_Exit(7); // still in the write
        });
        other.detach();
        for (;;)
          vp::serial::PutBytes(reinterpret_cast<const std::uint8_t *>(Flood.data()), Flood.size());
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

INSTANTIATE_TEST_SUITE_P(Serial, StalledLineSignal,
                         ::testing::Values(StalledSignalCase{"ToTheWriter", true},
                                           StalledSignalCase{"ToAnotherThread", false}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(SerialInit, NoDeviceMeansNoDriver) {
  setenv("VERIPORT_COM3", "/nonexistent/veriport-tty", 1);
  EXPECT_FALSE(vp::serial::Init(2));
  EXPECT_FALSE(vp::serial::IsOpen());

  // A file that opens but is no terminal device is no driver either.
  char path[] = "/tmp/veriport-serial-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VERIPORT_COM3", path, 1);
  EXPECT_FALSE(vp::serial::Init(2));
  EXPECT_FALSE(vp::serial::IsOpen());
  unlink(path);
  unsetenv("VERIPORT_COM3");
}

// ---- The door's port operations ----

class DoorPort : public ::testing::Test {
protected:
  Pty pty;
  void SetUp() override {
    vp::Session = vp::SessionInfo{};
    vp::CarrierWatch = true;
    vp::console::SetWindow(1, 1, 80, 25);
    vp::console::ClearWindow();
    pty.Open();
  }
  void TearDown() override {
    vp::ComDeinit();
    vp::keyboard::FlushTypeAhead();
    pty.CloseMaster();
    unsetenv("VERIPORT_COM2");
  }
  void StartLocal() {
    vp::Session.ComPort = 2;
    vp::Session.LocalSession = true;
    ASSERT_TRUE(vp::ComInit());
  }
  void StartRemote(std::uint16_t rate, char parity, int data, int stop) {
    vp::Session.ComPort = 2;
    vp::Session.CurrentBaud = vp::Session.DropFileBaud = rate;
    vp::Session.Parity = parity;
    vp::Session.DataBits = static_cast<std::int16_t>(data);
    vp::Session.StopBits = static_cast<std::int16_t>(stop);
    vp::Session.LocalSession = false;
    ASSERT_TRUE(vp::ComInit());
    ASSERT_TRUE(vp::serial::IsOpen());
  }
};

TEST_F(DoorPort, LocalSessionShowsLocalLineAndTouchesNoDevice) {
  speed_t before = pty.SlaveSpeed();
  StartLocal();
  EXPECT_FALSE(vp::serial::IsOpen());
  vp::SetBaud(0);
  EXPECT_EQ(vpt::TrimmedRow(1), "\xFE Local Connection at COM2:0,N81");
  EXPECT_EQ(vpt::TrimmedRow(2), "");

  vp::ComSetParams(2400, 'E', 7, 1);
  vp::ComPutChar('A');
  vp::ComSetDtr(false);
  vp::ComPurgeInput();
  vp::ComPurgeOutput();
  EXPECT_FALSE(vp::ComCharReady());
  EXPECT_FALSE(vp::ComOutputBusy());
  EXPECT_FALSE(vp::CarrierPresent()) << "a session that started local has no carrier";
  EXPECT_TRUE(vp::CheckCarrier());
  EXPECT_EQ(pty.Drain(50ms), "");
  termios t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), before);
}

TEST_F(DoorPort, SetBaudProgramsThePortAndShowsTheModemLine) {
  StartRemote(2400, 'N', 8, 1);
  vp::SetBaud(0);
  termios t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_FALSE(t.c_cflag & (PARODD | CSTOPB));
  EXPECT_EQ(vpt::TrimmedRow(1), "\xFE Modem Connection at COM2:2400,N81");

  vp::Session.Parity = 'O';
  vp::Session.DataBits = 7;
  vp::Session.StopBits = 2;
  vp::SetBaud(3);
  t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), B1200);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(vpt::TrimmedRow(2), "\xFE Modem Connection at COM2:1200,O72");

  vp::SetBaud(9); // unknown code: the rate stays
  EXPECT_EQ(vp::Session.CurrentBaud, 1200);
  EXPECT_EQ(vpt::TrimmedRow(3), "\xFE Modem Connection at COM2:1200,O72");
  vp::SetBaud(8);
  EXPECT_EQ(pty.SlaveSpeed(), B38400);
  vp::SetBaud(0); // back to the drop file's rate
  EXPECT_EQ(vp::Session.CurrentBaud, 2400);
  EXPECT_EQ(pty.SlaveSpeed(), B2400);
}

TEST_F(DoorPort, RemoteBytesPassBothWays) {
  StartRemote(2400, 'N', 8, 1);
  for (char c : std::string("HELLO"))
    vp::ComPutChar(static_cast<std::uint8_t>(c));
  EXPECT_TRUE(Eventually([] { return !vp::ComOutputBusy(); }));
  EXPECT_EQ(pty.Drain(), "HELLO");
  pty.Send("y");
  ASSERT_TRUE(Eventually([] { return vp::ComCharReady(); }));
  EXPECT_EQ(vp::ComGetChar(), 'y');
  EXPECT_TRUE(vp::CarrierPresent());
  EXPECT_TRUE(vp::CheckCarrier());
}

// What the door does for every character of a long listing: the carrier
// check, the key check and the byte itself.
TEST_F(DoorPort, ListingWithKeyChecksCostsFewSystemCalls) {
  StartRemote(38400, 'N', 8, 1);
  ListingResult r = RunListing(
      pty,
      [](std::uint8_t b) {
        vp::CheckCarrier();
        EXPECT_FALSE(vp::ComCharReady());
        vp::ComPutChar(b);
      },
      [] { return !vp::ComOutputBusy(); });
  ExpectListingArrived(r);
  if (r.Reads < 0) GTEST_SKIP() << "no /proc/thread-self/io";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.Took).count();
  EXPECT_LE(r.Writes, static_cast<long>(ListingSize / 128));
  EXPECT_LE(r.Reads, ms + 20) << "the key checks read the line at most once a millisecond";
}

// The fake clock cannot be switched off again, so the tests that use it run
// in a child process: a failed check ends the child with exit code 1 and
// says on stderr what failed.
void Require(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::_Exit(1);
}
void StartFakeClock() {
  vp::clock::UseFakeClock({1996, 3, 5, 2, 14, 3, 9});
}

// The child's end hook turns what the door was ending with into the exit
// code: 100 + EndReason, or 99 while the session still counts as local.
void ReportEnd() {
  vp::program::SetExitCode(vp::Session.LocalSession ? 99 : 100 + vp::Session.EndReason);
}

TEST_F(DoorPort, CarrierLossEndsTheDoorUnlessWatchIsOff) {
  StartRemote(2400, 'N', 8, 1);
  pty.CloseMaster();
  vp::CarrierWatch = false;
  EXPECT_TRUE(vp::CarrierPresent());
  EXPECT_TRUE(vp::CheckCarrier());
  vp::CarrierWatch = true;
  EXPECT_EXIT(
      {
        vp::program::AddExitHook(ReportEnd);
        for (int i = 0; i < 1000; i++) {
          vp::CheckCarrier();
          vp::serial::Pump();
          vp::clock::Sleep(1);
        }
      },
      ::testing::ExitedWithCode(104), "");
}

TEST_F(DoorPort, HangUpInLocalSessionEndsWithCarrierLost) {
  StartLocal();
  EXPECT_EXIT(
      {
        StartFakeClock();
        vp::program::AddExitHook(ReportEnd);
        vp::HangUp();
      },
      ::testing::ExitedWithCode(104), "");
}

TEST_F(DoorPort, HangUpWithWatchOffWaitsFourSecondsOrForALocalKey) {
  StartLocal();
  EXPECT_EXIT(
      {
        StartFakeClock();
        vp::CarrierWatch = false;
        std::int64_t start = vp::clock::Millis();
        vp::HangUp();
        std::int64_t took = vp::clock::Millis() - start;
        Require(!vp::Session.LocalSession, "the session is no longer local");
        Require(took > 3000 && took <= 4100, "the wait lasts four seconds");
        Require(!vp::serial::IsOpen(), "the port of a local session stays closed");
        vp::ComPutChar('A');
        Require(pty.Drain(50ms).empty(), "nothing reaches the device");

        const std::uint8_t key = 'q';
        vp::keyboard::PushKeys(&key, 1);
        start = vp::clock::Millis();
        vp::HangUp();
        Require(vp::clock::Millis() - start < 100, "a local key ends the wait at once");
        Require(vp::keyboard::KeyPressed() && vp::keyboard::ReadKey() == 'q',
                "the key stays unread");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DoorPort, HangUpOnALineThatKeepsCarrierReturnsAfterFourSeconds) {
  StartRemote(2400, 'N', 8, 1);
  pty.Send("typed during the hang-up");
  std::this_thread::sleep_for(20ms);
  EXPECT_EXIT(
      {
        StartFakeClock();
        std::int64_t start = vp::clock::Millis();
        vp::HangUp();
        std::int64_t took = vp::clock::Millis() - start;
        Require(took > 3000 && took <= 4100, "the wait lasts four seconds");
        Require(!vp::ComCharReady(), "keys typed meanwhile are purged");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The door's waits that keys do not end: a delay lasts its whole time with
// keys and line bytes waiting, and a read before a deadline takes a byte
// that is there at once and gives up at the deadline on a quiet line.
TEST_F(DoorPort, WaitsWithoutKeysIgnoreKeysAndKeepThem) {
  StartRemote(2400, 'N', 8, 1);
  pty.Send("x");
  std::this_thread::sleep_for(20ms);
  EXPECT_EXIT(
      {
        StartFakeClock();
        const std::uint8_t key = 'q';
        vp::keyboard::PushKeys(&key, 1);
        std::int64_t start = vp::clock::Millis();
        vp::DelayWithoutKeys(1500);
        std::int64_t took = vp::clock::Millis() - start;
        Require(took >= 1500 && took <= 1520, "the delay lasts its time");
        Require(vp::keyboard::KeyPressed() && vp::keyboard::ReadKey() == 'q',
                "the key stays unread");

        std::uint8_t ch = 0;
        start = vp::clock::Millis();
        Require(vp::ComGetCharBefore(start + 1000, ch) && ch == 'x', "the waiting byte is read");
        Require(vp::clock::Millis() - start < 5, "at once");
        Require(!vp::ComGetCharBefore(start + 300, ch), "nothing more comes");
        Require(vp::clock::Millis() >= start + 300, "not before the deadline");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Output and input of a remote session through the line ----

class RemotePaths : public DoorPort {
protected:
  void SetUp() override {
    DoorPort::SetUp();
    vp::ResetOutput();
    vp::ResetInput();
    StartRemote(38400, 'N', 8, 1);
  }
  // Gives a byte sent at the master time to reach the slave's queue.
  void SendNow(const std::string &bytes) {
    pty.Send(bytes);
    std::this_thread::sleep_for(20ms);
  }
  // Fills the device so that our own buffer cannot drain; the bytes it took.
  std::size_t FillDevice() {
    int extra = open(pty.SlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (extra < 0) return 0;
    std::string block(4096, '-');
    std::size_t filled = 0;
    // The kernel moves what was written towards the master in the
    // background, so a full device can take more a moment later: fill
    // until a whole round after a pause takes nothing.
    for (bool took = true; took;) {
      took = false;
      for (ssize_t n; (n = write(extra, block.data(), block.size())) > 0; took = true)
        filled += static_cast<std::size_t>(n);
      std::this_thread::sleep_for(20ms);
    }
    close(extra);
    return filled;
  }
  // A listing: `texts` Print calls of 100 characters each.
  static void Listing(int texts, char c) {
    for (int i = 0; i < texts; i++)
      vp::Print(std::string(100, c));
    while (vp::ComOutputBusy())
      vp::wait::ForInput(1);
  }
};

TEST_F(RemotePaths, StopKeyFromTheCallerCutsALongPrint) {
  SendNow("s");
  Listing(50, 'x');
  EXPECT_TRUE(vp::Output.OutputStopped);
  std::string got = pty.Drain(50ms);
  EXPECT_LT(got.size(), 256u) << "the rest of the text and the unsent bytes are dropped";
}

TEST_F(RemotePaths, PauseKeyHoldsPrintUntilTheNextKeyWhichIsPurged) {
  SendNow("\x13"); // Ctrl-S
  std::string got;
  std::size_t duringPause = 0;
  std::thread caller([&] {
    std::this_thread::sleep_for(200ms);
    got = pty.Drain(20ms);
    duringPause = got.size();
    pty.Send("k");
    got += pty.Drain(200ms);
  });
  Listing(30, 'y');
  caller.join();
  EXPECT_LT(duringPause, 256u) << duringPause;
  EXPECT_EQ(got.size(), 3000u);
  EXPECT_EQ(got.find_first_not_of('y'), std::string::npos);
  EXPECT_FALSE(vp::ComCharReady()) << "the key that ended the pause is purged";
}

TEST_F(RemotePaths, KeysTypedWhileOutputDrainsAreNotEntered) {
  std::size_t filled = FillDevice();
  ASSERT_GT(filled, 0u);
  for (char c : std::string("MENU TEXT"))
    vp::ComPutChar(static_cast<std::uint8_t>(c));
  vp::serial::Pump();
  ASSERT_TRUE(vp::ComOutputBusy());
  SendNow("2");

  std::string got;
  std::thread caller([&] {
    std::this_thread::sleep_for(200ms);
    got = pty.Drain(100ms);
    pty.Send("Q");
    got += pty.Drain(100ms);
  });
  std::uint8_t key = vp::ReadInputKey();
  caller.join();
  EXPECT_EQ(key, 'Q');
  EXPECT_EQ(got.size(), filled + 9);
  EXPECT_EQ(got.substr(filled), "MENU TEXT");
}

// A line typed in one write (a paste) on a line too full to take the
// echo of its first key: that echo is no output to drain, so every key is
// entered.
TEST_F(RemotePaths, KeysBehindTheirOwnEchoAreEntered) {
  ASSERT_GT(FillDevice(), 0u);
  SendNow("abcd\r");
  std::thread caller([&] {
    std::this_thread::sleep_for(300ms);
    pty.Drain(200ms);
    pty.Send("\r"); // ends the line should its keys be lost
  });
  vp::String line;
  vp::InputLine(line);
  caller.join();
  EXPECT_EQ(std::string(line.View()), "abcd");
}

TEST_F(RemotePaths, CarrierLossDuringPrintEndsTheDoor) {
  pty.CloseMaster();
  EXPECT_EXIT(
      {
        vp::program::AddExitHook(ReportEnd);
        vp::Print(std::string(100, 'z'));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(104), "");
}

} // namespace

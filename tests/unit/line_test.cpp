// Lines as values: two open at once keep their own state, their own place
// in the waits and their own end; a filter over a line reaches the line
// below and closes it with itself.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line/charset.h"
#include "platform/line/ip232.h"
#include "platform/line/line.h"
#include "platform/os/wait.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using namespace vp;

// The far end of an ip232 line on a socket pair.
struct Far {
  int Ours = -1, Theirs = -1;
  line::Line *L = nullptr;

  explicit Far(charset::Kind kind = charset::Kind::Cp437) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Ours = pair[0];
    Theirs = pair[1];
    L = charset::Filter(ip232::Open("ip232-fd:" + std::to_string(Ours)), kind);
    EXPECT_NE(L, nullptr);
  }
  ~Far() {
    if (L) line::Close(*L);
    close(Theirs);
  }
  Far(const Far &) = delete;
  Far &operator=(const Far &) = delete;

  void Send(const std::string &bytes) const {
    EXPECT_EQ(write(Theirs, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What has reached the far end within `quiet` of the last byte; "EOF"
  // once the line is closed.
  std::string Received(std::chrono::milliseconds quiet = 50ms) const {
    std::string got;
    for (;;) {
      pollfd p = {Theirs, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
      char buf[256];
      ssize_t n = read(Theirs, buf, sizeof buf);
      if (n <= 0) return got + "EOF";
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  void Put(const std::string &bytes) const {
    line::PutBytes(*L, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    line::TransmitEmpty(*L); // hands the queue over
  }
};

const std::string DtrHigh = "\xFF\x01";

bool Soon(const auto &ready) {
  return vpt::Eventually(ready, 1s, 1ms, [] {});
}

TEST(LineInstances, TwoOpenAtOnceKeepTheirOwnStateWaitsAndEnd) {
  Far a, b;
  EXPECT_EQ(a.Received(), DtrHigh);
  EXPECT_EQ(b.Received(), DtrHigh);

  a.Put("to a");
  b.Put("\xFFto b");
  EXPECT_EQ(a.Received(), "to a");
  EXPECT_EQ(b.Received(), "\xFF\xFFto b");

  // One modem drops carrier; the other's call stays up.
  a.Send(std::string("\xFF\x00", 2));
  b.Send("k");
  EXPECT_TRUE(Soon([&] { return !line::Carrier(*a.L); }));
  EXPECT_TRUE(line::Carrier(*b.L));
  EXPECT_TRUE(Soon([&] { return line::ReceiveReady(*b.L); }));
  EXPECT_EQ(line::Get(*b.L), 'k');
  EXPECT_FALSE(line::ReceiveReady(*a.L)) << "b's key reached a";

  // a's end takes only a's descriptor and a's place in the waits.
  EXPECT_EQ(wait::LineFd(), a.Ours);
  line::Close(*a.L);
  a.L = nullptr;
  EXPECT_EQ(a.Received(), "EOF");
  EXPECT_EQ(wait::LineFd(), b.Ours) << "the waits no longer sleep on b";
  b.Send("z");
  EXPECT_TRUE(Soon([&] { return line::ReceiveReady(*b.L); }));
  EXPECT_EQ(line::Get(*b.L), 'z');
  b.Put("still here");
  EXPECT_EQ(b.Received(), "still here");
}

TEST(LineInstances, AFilterOverALineReachesItAndClosesIt) {
  Far f(charset::Kind::Utf8);
  EXPECT_EQ(f.Received(), DtrHigh) << "opening goes to the line below";
  EXPECT_TRUE(line::CanDial(*f.L)) << "the line at the bottom has a modem";

  f.Put("caf\x82 \xB0");
  line::Put(*f.L, 0xDB);
  line::Put(*f.L, '!');
  line::TransmitEmpty(*f.L);
  EXPECT_EQ(f.Received(), "café ░█!");

  f.Send("\xC3\xA9x");
  EXPECT_TRUE(Soon([&] { return line::ReceiveReady(*f.L); }));
  EXPECT_EQ(line::Get(*f.L), 0x82);
  EXPECT_EQ(line::Get(*f.L), 'x');

  f.Send(std::string("\xFF\x00", 2));
  EXPECT_TRUE(Soon([&] { return !line::Carrier(*f.L); })) << "carrier is the line below's";

  line::Close(*f.L);
  f.L = nullptr;
  EXPECT_EQ(f.Received(), "EOF");
  EXPECT_LT(wait::LineFd(), 0);
}

} // namespace

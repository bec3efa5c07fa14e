// The keyboard decoder fed random terminal bytes. The input is cut into
// parts at "\n--8<--\n"; between parts the terminal falls silent (the
// decoder's time-out), and each part arrives in reads of varying size.
// Checked: a read never needs more room than the documented 2 keys a byte
// plus 16; a 0 always comes with a known scan code in the same read (the
// key queue relies on it); no more keys come out than bytes went in (a 0
// and its scan code being one key); what is held back is an ESC or UTF-8
// start; input without ESC and without bytes above 127 comes out as typed;
// reads of any size give the same keys, as long as no read ends with an ESC
// (ESC and a key in one read are Alt and the key); and the key queue gives
// back what it took, never half a two-key code.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/screen/keyboard.h"
#include "tests/fuzz/support.h"

namespace {

namespace kb = vp::keyboard;

// Ctrl-@, the Alt keys, F1 to F12 plain and modified, the cursor keys
// plain, with Ctrl and with Alt, and Shift-Tab.
bool KnownScan(std::uint8_t scan) {
  static const std::uint8_t Known[] = {
      1,   3,   14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  30,  31,
      32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  43,  44,  45,  46,  47,  48,  49,  50,  51,
      52,  53,  71,  72,  73,  75,  77,  79,  80,  81,  82,  83,  115, 116, 117, 118, 119, 120, 121,
      122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140,
      141, 145, 146, 147, 148, 151, 152, 153, 155, 157, 159, 160, 161, 162, 163, 165};
  if (scan >= 59 && scan <= 113) return true; // F1 to F10 in their four forms
  for (std::uint8_t k : Known)
    if (k == scan) return true;
  return false;
}

// Keys of one read; a 0 counts with its scan code as one key.
std::size_t CheckKeys(const std::uint8_t *keys, std::size_t n) {
  std::size_t events = 0;
  for (std::size_t i = 0; i < n; ++i, ++events) {
    if (keys[i] != 0) {
      VPF_CHECK(keys[i] != 127, "DEL delivered as itself");
      continue;
    }
    VPF_CHECK(i + 1 < n, "a 0 ends a read without its scan code");
    VPF_CHECK(KnownScan(keys[i + 1]), "unknown scan code %u", keys[i + 1]);
    ++i;
  }
  return events;
}

void CheckPending(const kb::Decoder &d) {
  VPF_CHECK(d.PendingLength <= sizeof d.Pending, "%zu bytes held back", d.PendingLength);
  if (d.PendingLength == 0) return;
  std::uint8_t lead = d.Pending[0];
  VPF_CHECK(lead == 27 || (lead >= 0xc2 && lead <= 0xf4), "held back after %u", lead);
}

// One read, with exactly the room the decoder asks for.
std::size_t Read(kb::Decoder &d, std::string_view bytes, std::vector<std::uint8_t> &all) {
  std::size_t room = 2 * bytes.size() + 16;
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[room]);
  std::size_t n =
      kb::Decode(d, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), out.get());
  VPF_CHECK(n <= room, "%zu keys from %zu bytes", n, bytes.size());
  CheckPending(d);
  all.insert(all.end(), out.get(), out.get() + n);
  return CheckKeys(out.get(), n);
}

std::size_t Timeout(kb::Decoder &d, std::vector<std::uint8_t> &all) {
  std::uint8_t out[16];
  std::size_t n = kb::DecodeTimeout(d, out);
  VPF_CHECK(n <= 2, "%zu keys at a time-out", n);
  VPF_CHECK(d.PendingLength == 0, "bytes held back after a time-out");
  all.insert(all.end(), out, out + n);
  return CheckKeys(out, n);
}

// The queue takes whole keys while it has room and gives them back in order.
void CheckQueue(const std::vector<std::uint8_t> &keys) {
  kb::FlushTypeAhead();
  kb::PushKeys(keys.data(), keys.size());
  std::vector<std::uint8_t> back;
  while (kb::KeyPressed())
    back.push_back(kb::ReadKey());
  VPF_CHECK(back.size() <= keys.size(), "the queue gave back more than it took");
  for (std::size_t i = 0; i < back.size(); ++i)
    VPF_CHECK(back[i] == keys[i], "the queue changed key %zu", i);
  CheckKeys(back.data(), back.size());
}

void One(std::string_view input) {
  std::vector<std::string_view> parts = vpf::Parts(input);

  kb::Decoder cut, whole;
  std::vector<std::uint8_t> cutKeys, wholeKeys;
  std::size_t bytesIn = 0, events = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    std::string_view part = parts[p];
    bool plain = true;
    for (char c : part)
      if (c == 27 || static_cast<unsigned char>(c) >= 0x80) plain = false;
    std::size_t before = cutKeys.size();

    // Reads of 1 to 8 bytes, the size taken from the bytes themselves.
    for (std::size_t i = 0; i < part.size();) {
      std::size_t n = 1 + static_cast<unsigned char>(part[i]) % 8;
      while (i + n < part.size() && part[i + n - 1] == 27)
        ++n;
      std::string_view chunk = part.substr(i, n);
      i += chunk.size();
      bytesIn += chunk.size();
      events += Read(cut, chunk, cutKeys);
      VPF_CHECK(events <= bytesIn, "%zu keys from %zu bytes", events, bytesIn);
    }
    Read(whole, part, wholeKeys);

    if (plain) {
      std::vector<std::uint8_t> want;
      for (char c : part) {
        std::uint8_t b = static_cast<std::uint8_t>(c);
        if (b == 0) {
          want.push_back(0);
          want.push_back(3);
        } else {
          want.push_back(b == 127 ? 8 : b);
        }
      }
      VPF_CHECK(std::vector<std::uint8_t>(cutKeys.begin() + static_cast<long>(before),
                                          cutKeys.end()) == want,
                "plain bytes of part %zu not delivered as typed", p);
    }
    if (p + 1 < parts.size()) {
      events += Timeout(cut, cutKeys);
      Timeout(whole, wholeKeys);
      VPF_CHECK(events <= bytesIn, "%zu keys from %zu bytes", events, bytesIn);
    }
  }
  VPF_CHECK(cutKeys == wholeKeys, "the keys depend on how the bytes were read");
  CheckQueue(cutKeys);
}

} // namespace

const vpf::Target vpf::TheTarget = {"keyboard", nullptr, nullptr, One};

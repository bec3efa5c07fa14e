#include "platform/line/charset.h"

#include <cstring>

#include "base/text.h"
#include "platform/screen/cp437.h"

namespace vp::charset {
namespace {

// A line over the caller's line: what it does not do itself, the line
// below does.
struct Filtered : line::Line {
  KeyReader Keys;
  int Key = -1; // read from the line and not yet taken
};

Filtered &Of(line::Line &l) {
  return static_cast<Filtered &>(l);
}

// Bytes encoded at a time: the back end gets three times as many at most.
constexpr std::size_t Chunk = 1024;

void Send(line::Line &l, const std::uint8_t *bytes, std::size_t n) {
  std::size_t plain = 0;
  while (plain < n && bytes[plain] < 0x80)
    ++plain;
  if (plain == n) { // no high byte: nothing to copy
    line::PutBytes(*l.Below, bytes, n);
    return;
  }
  std::uint8_t out[3 * Chunk];
  for (std::size_t at = 0; at < n; at += Chunk) {
    std::size_t len = n - at < Chunk ? n - at : Chunk;
    line::PutBytes(*l.Below, out, Encode(bytes + at, len, out));
  }
}

void SendByte(line::Line &l, std::uint8_t byte) {
  if (byte < 0x80)
    line::Put(*l.Below, byte);
  else
    Send(l, &byte, 1);
}

bool KeyReady(line::Line &l) {
  Filtered &f = Of(l);
  while (f.Key < 0 && line::ReceiveReady(*f.Below))
    f.Key = Feed(f.Keys, line::Get(*f.Below));
  return f.Key >= 0;
}

std::uint8_t TakeKey(line::Line &l) {
  Filtered &f = Of(l);
  for (;;) {
    if (KeyReady(f)) {
      auto key = static_cast<std::uint8_t>(f.Key);
      f.Key = -1;
      return key;
    }
    // The line's Get sleeps until a byte comes, and gives 0 once none can.
    int key = Feed(f.Keys, line::Get(*f.Below));
    if (key >= 0) return static_cast<std::uint8_t>(key);
  }
}

void ForgetKeys(line::Line &l) {
  Filtered &f = Of(l);
  f.Keys = KeyReader{};
  f.Key = -1;
  line::PurgeInput(*f.Below);
}

constexpr line::Ops FilterOps = {
    .Put = SendByte,
    .PutBytes = Send,
    .Get = TakeKey,
    .ReceiveReady = KeyReady,
    .PurgeInput = ForgetKeys,
};

} // namespace

bool Parse(std::string_view value, Kind &kind) {
  String v = UpCaseText(value);
  if (v == "CP437" || v == "437") {
    kind = Kind::Cp437;
    return true;
  }
  if (v == "UTF-8" || v == "UTF8") {
    kind = Kind::Utf8;
    return true;
  }
  return false;
}

line::Line *Filter(line::Line *below, Kind kind) {
  if (!below || kind == Kind::Cp437) return below;
  Filtered *f = line::Make<Filtered>(FilterOps);
  f->Below = below;
  return f;
}

std::size_t Encode(const std::uint8_t *bytes, std::size_t n, std::uint8_t *out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x80) {
      out[k++] = bytes[i];
      continue;
    }
    std::string_view glyph = console::Glyph(bytes[i]);
    std::memcpy(out + k, glyph.data(), glyph.size());
    k += glyph.size();
  }
  return k;
}

int Feed(KeyReader &r, std::uint8_t byte) {
  if (byte < 0x80) { // a sequence broken off is dropped; the byte counts
    r.Length = 0;
    return byte;
  }
  if (byte >= 0xC0 || r.Length == 0) { // a new start, or a stray follower
    r.Length = 0;
    if (console::Utf8Length(byte) != 0) r.Bytes[r.Length++] = byte;
    return -1;
  }
  r.Bytes[r.Length++] = byte;
  std::size_t need = console::Utf8Length(r.Bytes[0]);
  if (r.Length < need) return -1;
  r.Length = 0;
  std::uint8_t key = console::FromUnicode(console::Utf8Value(r.Bytes, need));
  return key != 0 ? key : -1;
}

} // namespace vp::charset

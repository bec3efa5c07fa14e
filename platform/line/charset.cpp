#include "platform/line/charset.h"

#include <cstring>

#include "base/text.h"
#include "platform/screen/cp437.h"

namespace vp::charset {
namespace {

// The filter over the one line of the program.
struct Filtered {
  const line::Ops *Line = nullptr;
  line::Ops Ops{};
  KeyReader Keys;
  int Key = -1; // read from the line and not yet taken
};

Filtered TheFilter;

// Bytes encoded at a time: the back end gets three times as many at most.
constexpr std::size_t Chunk = 1024;

void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  std::size_t plain = 0;
  while (plain < n && bytes[plain] < 0x80)
    ++plain;
  if (plain == n) { // no high byte: nothing to copy
    TheFilter.Line->PutBytes(bytes, n);
    return;
  }
  std::uint8_t out[3 * Chunk];
  for (std::size_t at = 0; at < n; at += Chunk) {
    std::size_t len = n - at < Chunk ? n - at : Chunk;
    TheFilter.Line->PutBytes(out, Encode(bytes + at, len, out));
  }
}

void Put(std::uint8_t byte) {
  if (byte < 0x80)
    TheFilter.Line->Put(byte);
  else
    PutBytes(&byte, 1);
}

bool ReceiveReady() {
  while (TheFilter.Key < 0 && TheFilter.Line->ReceiveReady())
    TheFilter.Key = Feed(TheFilter.Keys, TheFilter.Line->Get());
  return TheFilter.Key >= 0;
}

std::uint8_t Get() {
  for (;;) {
    if (ReceiveReady()) {
      auto key = static_cast<std::uint8_t>(TheFilter.Key);
      TheFilter.Key = -1;
      return key;
    }
    // The line's Get sleeps until a byte comes, and gives 0 once none can.
    int key = Feed(TheFilter.Keys, TheFilter.Line->Get());
    if (key >= 0) return static_cast<std::uint8_t>(key);
  }
}

void Forget() {
  TheFilter.Keys = KeyReader{};
  TheFilter.Key = -1;
}

void PurgeInput() {
  Forget();
  TheFilter.Line->PurgeInput();
}

void Close() {
  Forget();
  TheFilter.Line->Close();
}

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

const line::Ops *Filter(const line::Ops *line, Kind kind) {
  if (!line || kind == Kind::Cp437) return line;
  Forget();
  TheFilter.Line = line;
  TheFilter.Ops = *line;
  TheFilter.Ops.Put = Put;
  TheFilter.Ops.PutBytes = PutBytes;
  TheFilter.Ops.Get = Get;
  TheFilter.Ops.ReceiveReady = ReceiveReady;
  TheFilter.Ops.PurgeInput = PurgeInput;
  TheFilter.Ops.Close = Close;
  return &TheFilter.Ops;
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

#include "runtime/display.h"

#include "platform/files/files.h"
#include "platform/os/program.h"
#include "platform/screen/console.h"
#include "runtime/serial.h"
#include "runtime/sessioninfo.h"

namespace vp {

bool DisplayFileMissing = false;
bool PlainLocalDisplay = false;

namespace {

bool OpenWithExtension(dos::TextReader &r, std::string_view name, std::string_view ext) {
  String full = name;
  full += ext;
  if (full.Size() != name.size() + ext.size()) return false; // too long to be a file of ours
  // A FIFO or a device is refused: it would never end (or never open).
  return dos::OpenText(r, full.View());
}

} // namespace

void ShowDisplayFile(std::string_view name) {
  DisplayFileMissing = false;
  static dos::TextReader reader; // its buffer is too big for a comfortable stack frame
  bool opened = AnsiOn() && OpenWithExtension(reader, name, ".ANS");
  if (!opened) opened = OpenWithExtension(reader, name, ".ASC");
  if (!opened) {
    DisplayFileMissing = true;
    return;
  }
  // Large reads; the line and the screen get a piece at a time, so the
  // sysop's screen keeps pace with what the caller is sent.
  static std::uint8_t block[64 * 1024];
  constexpr std::size_t Piece = 4096;
  bool plain = AnsiOn() && PlainLocalDisplay;
  for (std::size_t n; (n = dos::ReadTextBlock(reader, block, sizeof block)) > 0;) {
    for (std::size_t at = 0; at < n; at += Piece) {
      // A big file shown locally never waits, where signals are otherwise
      // seen.
      program::CheckSignals();
      std::size_t len = n - at < Piece ? n - at : Piece;
      ComPutBytes(block + at, len);
      if (plain)
        console::Write(std::string_view(reinterpret_cast<const char *>(block + at), len));
      else
        RenderFileBlock(block + at, len);
    }
  }
  dos::CloseText(reader);
}

} // namespace vp

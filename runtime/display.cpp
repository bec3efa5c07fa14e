#include "runtime/display.h"

#include "platform/console.h"
#include "platform/files.h"
#include "runtime/serial.h"
#include "runtime/session.h"

namespace vp {

bool DisplayFileMissing = false;
bool PlainLocalDisplay = false;

namespace {

bool OpenWithExtension(dos::TextReader &r, std::string_view name, std::string_view ext) {
  String full = name;
  full += ext;
  if (full.Size() != name.size() + ext.size()) return false; // too long to be a file of ours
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
  for (int b; (b = dos::TextGet(reader)) != -1;) {
    std::uint8_t byte = static_cast<std::uint8_t>(b);
    ComPutChar(byte);
    if (AnsiOn() && PlainLocalDisplay)
      console::WriteChar(byte);
    else
      RenderFileChar(byte);
  }
  dos::CloseText(reader);
}

} // namespace vp

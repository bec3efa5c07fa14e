// The door's line, whatever kind it is: the setting picks a back end, and
// every operation goes to its table.
#include "platform/serial.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ip232.h"
#include "platform/line.h"
#include "platform/serialdevice.h"
#include "platform/stdioline.h"
#include "platform/telnet.h"

namespace vp::serial {
namespace {

struct Kind {
  std::string_view Prefix;
  const line::Ops *(*Open)(std::string_view setting);
};

// A new kind of line is one back end and one row here. A setting that
// starts with none of these is a device path.
constexpr Kind Kinds[] = {
    {"ip232:", ip232::Open},          {"ip232-fd:", ip232::Open}, {"telnet-fd:", telnet::Open},
    {"telnet-listen:", telnet::Open}, {"stdio", stdioline::Open},
};

const line::Ops *Line = nullptr;

std::string Setting(int portIndex) {
  std::string name = "VERIPORT_COM" + std::to_string(portIndex + 1);
  if (const char *v = std::getenv(name.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(portIndex);
}

} // namespace

bool Init(int portIndex) {
  Deinit();
  if (portIndex < 0) return false;
  std::string setting = Setting(portIndex);
  auto opener = serialdevice::Open;
  for (const Kind &k : Kinds)
    if (setting.compare(0, k.Prefix.size(), k.Prefix) == 0) opener = k.Open;
  Line = opener(setting);
  return Line != nullptr;
}

void Deinit() {
  if (!Line) return;
  const line::Ops *closing = Line;
  Line = nullptr;
  closing->Close();
}

bool IsOpen() {
  return Line != nullptr;
}

bool CanDial() {
  return Line && Line->CanDial;
}

LineSettings DecodeParams(std::uint8_t parameterByte) {
  static const unsigned Rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  // 10 is no parity as well as 00.
  static const char Parities[4] = {'N', 'O', 'N', 'E'};
  return {Rates[(parameterByte >> 5) & 7], Parities[(parameterByte >> 3) & 3],
          5 + (parameterByte & 3), (parameterByte & 4) ? 2 : 1};
}

void SetParams(std::uint8_t parameterByte) {
  if (Line) Line->SetParams(parameterByte);
}

void PutChar(std::uint8_t byte) {
  if (Line) Line->Put(byte);
}

void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  if (Line) Line->PutBytes(bytes, n);
}

std::uint8_t GetChar() {
  return Line ? Line->Get() : 0;
}

bool CarrierDetect() {
  return Line && Line->Carrier();
}

bool ReceiveReady() {
  return Line && Line->ReceiveReady();
}

bool TransmitEmpty() {
  return !Line || Line->TransmitEmpty();
}

void SetDtr(bool raise) {
  if (Line) Line->SetDtr(raise);
}

void PurgeOutput() {
  if (Line) Line->PurgeOutput();
}

void PurgeInput() {
  if (Line) Line->PurgeInput();
}

void Pump() {
  if (Line) Line->Pump();
}

} // namespace vp::serial

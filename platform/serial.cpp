// The door's line, whatever kind it is: the setting picks a back end, and
// every operation goes to its table.
#include "platform/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ip232.h"
#include "platform/line.h"
#include "platform/serialdevice.h"
#include "platform/stdioline.h"
#include "platform/telnet.h"

namespace vp::serial {
namespace {

// Ties the start of a setting to the back end's opener, which receives the whole setting, prefix
// included.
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

constexpr std::string_view KindsHelp =
    " (the setting is a device path such as /dev/ttyUSB0, ip232:HOST:PORT, ip232-fd:N,"
    " telnet-fd:N, telnet-listen:[HOST:]PORT or stdio)";

// The open back end's table, null while no line is open; the operations below test it before they
// use it.
const line::Ops *Line = nullptr;
std::string Failure;

// Port indexes count from 0 and names from 1, so index 0 reads VERIPORT_COM1.
std::string VariableName(int portIndex) {
  return "VERIPORT_COM" + std::to_string(portIndex + 1);
}

// A sysop's words for why a line would not open.
std::string Why(int error) {
  switch (error) {
  case ENOENT:
    return "no such file";
  case EACCES:
  case EPERM:
    return "permission denied";
  case ENOTTY:
    return "not a terminal";
  case ECONNREFUSED:
    return "connection refused";
  case ETIMEDOUT:
    return "no answer within 5 seconds";
  case EHOSTUNREACH:
  case ENETUNREACH:
    return "host not found or unreachable";
  case EINVAL:
    return "not a valid setting";
  case EBADF:
    return "no such open descriptor";
  case ENOTSOCK:
    return "not a socket";
  case EPROTOTYPE:
    return "not a stream socket";
  case ENOTCONN:
    return "not connected";
  case EADDRINUSE:
    return "port already in use";
  case EBUSY:
    return "device busy";
  default:
    return error ? std::strerror(error) : "not usable";
  }
}

std::string Describe(int portIndex, const std::string &setting, int error) {
  std::string name = VariableName(portIndex);
  std::string what = "COM" + std::to_string(portIndex + 1) + " is ";
  const char *v = std::getenv(name.c_str());
  if (v && *v)
    what += name + "=" + setting;
  else
    what += setting + " (the default; " + name + " is not set)";
  return what + ": " + Why(error);
}

std::string Setting(int portIndex) {
  std::string name = VariableName(portIndex);
  // An empty variable counts as unset, so the result is never empty and Init may look at its first
  // character. Index 0 defaults to /dev/ttyS0.
  if (const char *v = std::getenv(name.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(portIndex);
}

} // namespace

// Closes the former line first, so a failure leaves none open. A negative index fails with no
// message.
bool Init(int portIndex) {
  Deinit();
  Failure.clear();
  if (portIndex < 0) return false;
  std::string setting = Setting(portIndex);
  auto opener = serialdevice::Open;
  bool known = setting.front() == '/';
  for (const Kind &k : Kinds)
    if (setting.compare(0, k.Prefix.size(), k.Prefix) == 0) {
      opener = k.Open;
      known = true;
    }
  // Cleared so that an older error is not reported as this opener's; 0 afterwards reads "not
  // usable".
  errno = 0;
  Line = opener(setting);
  if (!Line) {
    Failure = Describe(portIndex, setting, errno);
    // Most often a kind of line misspelt or one we do not have.
    if (!known) Failure += KindsHelp;
  }
  return Line != nullptr;
}

// The view points into Failure, so it holds only until the next Init.
std::string_view LastFailure() {
  return Failure;
}

void Deinit() {
  if (!Line) return;
  const line::Ops *closing = Line;
  // Emptied before the close, so whatever runs during Close finds no line open.
  Line = nullptr;
  closing->Close();
}

bool IsOpen() {
  return Line != nullptr;
}

bool CanDial() {
  return Line && Line->CanDial;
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

// Without a line the result is 0, which a received byte can also be, so ask ReceiveReady first.
std::uint8_t GetChar() {
  return Line ? Line->Get() : 0;
}

bool CarrierDetect() {
  return Line && Line->Carrier();
}

bool ReceiveReady() {
  return Line && Line->ReceiveReady();
}

// No line counts as empty, so a loop waiting for output to leave can end.
bool TransmitEmpty() {
  return !Line || Line->TransmitEmpty();
}

// Can take time: the device back end drains its output first, allowing 1000 + 500 ms for 960 bytes
// at 9600 bits per second.
void SetDtr(bool raise) {
  if (Line) Line->SetDtr(raise);
}

void PurgeOutput() {
  if (Line) Line->PurgeOutput();
}

void PurgeInput() {
  if (Line) Line->PurgeInput();
}

// The waits call this before they sleep for input or a delay; the device back end then flushes its
// queue and lets carrier be checked afresh.
void Pump() {
  if (Line) Line->Pump();
}

} // namespace vp::serial

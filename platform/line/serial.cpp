// The door's one line, whatever kind it is: the setting picks a back end,
// and every operation goes to the line it opened.
#include "platform/line/serial.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/line/ip232.h"
#include "platform/line/line.h"
#include "platform/line/serialdevice.h"
#include "platform/line/stdioline.h"
#include "platform/line/telnet.h"
#include "platform/os/wait.h"

namespace vp::serial {
namespace {

struct Kind {
  std::string_view Prefix;
  line::Line *(*Open)(std::string_view setting);
};

// A new kind of line is one back end and one row here. A setting that
// starts with none of these is a device path.
constexpr Kind Kinds[] = {
    {"ip232:", ip232::Open},         {"ip232-fd:", ip232::Open},
    {"telnet-fd:", telnet::Open},    {"telnet-listen:", telnet::Open},
    {"stdio", stdioline::Open},      {"serial-fd:", serialdevice::Open},
    {"direct:", serialdevice::Open},
};

constexpr std::string_view KindsHelp =
    " (the setting is a device path such as /dev/ttyUSB0, direct:DEVICE, ip232:HOST:PORT,"
    " ip232-fd:N, serial-fd:N, telnet-fd:N, telnet-listen:[HOST:]PORT or stdio)";

struct Door {
  line::Line *Line = nullptr; // null: no line open
  std::string Failure;
  charset::Kind Charset = charset::Kind::Cp437;
  int PumpSource = -1;
};

Door TheDoor;

// Before every wait but the one in the middle of output (which the line
// itself runs while it drains), what is queued goes out and the next
// checks ask the line again. Input the pump brought in ends a wait for
// input at once: the descriptor it came from may have nothing more to say.
bool PumpBeforeWait(void *opened, const wait::Request &r) {
  if (r.What == wait::Kind::Output) return false;
  line::Line &l = *static_cast<line::Line *>(opened);
  std::uint64_t before = line::InputDelivered(l);
  line::Pump(l);
  bool input = r.What == wait::Kind::Input || r.What == wait::Kind::Line;
  return input && line::InputDelivered(l) != before;
}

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

// Where a port's line comes from: its variable, else a line the host
// handed over, else the default device.
struct Source {
  std::string Setting;
  std::string Variable;   // set: VERIPORT_COMn names the line
  std::string_view Named; // the handed line's words, when it is that
};

Source SourceOf(int portIndex, Handover handed) {
  Source s;
  std::string name = VariableName(portIndex);
  if (const char *v = std::getenv(name.c_str()); v && *v) {
    s.Setting = v;
    s.Variable = name;
  } else if (!handed.Name.empty()) {
    s.Setting = handed.Setting;
    s.Named = handed.Name;
  } else {
    s.Setting = "/dev/ttyS" + std::to_string(portIndex);
  }
  return s;
}

std::string Describe(int portIndex, const Source &s, int error) {
  std::string name = VariableName(portIndex);
  std::string what = "COM" + std::to_string(portIndex + 1) + " is ";
  if (!s.Variable.empty())
    what += name + "=" + s.Setting;
  else if (!s.Named.empty())
    what += std::string(s.Named) + " (" + name + " is not set)";
  else
    what += s.Setting + " (the default; " + name + " is not set)";
  // A handle that is no number is no descriptor either.
  if (!s.Named.empty() && !s.Setting.empty() && error == EINVAL) error = EBADF;
  return what + ": " + Why(error);
}

} // namespace

bool Init(int portIndex, Handover handed) {
  Deinit();
  TheDoor.Failure.clear();
  if (portIndex < 0) return false;
  Source source = SourceOf(portIndex, handed);
  const std::string &setting = source.Setting;
  auto opener = serialdevice::Open;
  bool known = !setting.empty() && setting.front() == '/';
  for (const Kind &k : Kinds)
    if (setting.compare(0, k.Prefix.size(), k.Prefix) == 0) {
      opener = k.Open;
      known = true;
    }
  errno = setting.empty() ? EINVAL : 0;
  line::Line *opened =
      setting.empty() ? nullptr : charset::Filter(opener(setting), TheDoor.Charset);
  if (!opened) {
    TheDoor.Failure = Describe(portIndex, source, errno);
    // Most often a kind of line misspelt or one we do not have.
    if (!known && source.Named.empty()) TheDoor.Failure += KindsHelp;
    return false;
  }
  TheDoor.Line = opened;
  TheDoor.PumpSource =
      wait::Add({wait::Role::Other, nullptr, nullptr, PumpBeforeWait, nullptr, opened});
  return true;
}

std::int64_t OutputTakenAt() {
  return TheDoor.Line ? line::OutputTakenAt(*TheDoor.Line) : -1;
}

void SetCallerCharset(charset::Kind kind) {
  TheDoor.Charset = kind;
}

std::string_view LastFailure() {
  return TheDoor.Failure;
}

void Deinit() {
  if (!TheDoor.Line) return;
  line::Line *closing = TheDoor.Line;
  TheDoor.Line = nullptr;
  wait::Remove(TheDoor.PumpSource);
  TheDoor.PumpSource = -1;
  line::Close(*closing);
}

bool IsOpen() {
  return TheDoor.Line != nullptr;
}

bool CanDial() {
  return TheDoor.Line && line::CanDial(*TheDoor.Line);
}

bool PeerEchoes() {
  return TheDoor.Line && line::PeerEchoes(*TheDoor.Line);
}

void SetParams(std::uint8_t parameterByte) {
  if (TheDoor.Line) line::SetParams(*TheDoor.Line, parameterByte);
}

void PutChar(std::uint8_t byte) {
  if (TheDoor.Line) line::Put(*TheDoor.Line, byte);
}

void PutBytes(const std::uint8_t *bytes, std::size_t n) {
  if (TheDoor.Line) line::PutBytes(*TheDoor.Line, bytes, n);
}

std::uint8_t GetChar() {
  return TheDoor.Line ? line::Get(*TheDoor.Line) : 0;
}

bool CarrierDetect() {
  return TheDoor.Line && line::Carrier(*TheDoor.Line);
}

bool ReceiveReady() {
  return TheDoor.Line && line::ReceiveReady(*TheDoor.Line);
}

bool TransmitEmpty() {
  return !TheDoor.Line || line::TransmitEmpty(*TheDoor.Line);
}

void SetDtr(bool raise) {
  if (TheDoor.Line) line::SetDtr(*TheDoor.Line, raise);
}

void PurgeOutput() {
  if (TheDoor.Line) line::PurgeOutput(*TheDoor.Line);
}

void PurgeInput() {
  if (TheDoor.Line) line::PurgeInput(*TheDoor.Line);
}

void Pump() {
  if (TheDoor.Line) line::Pump(*TheDoor.Line);
}

} // namespace vp::serial

// The serial line driver: what the door needs of a FOSSIL driver, on Linux.
//
// COMn is what the environment variable VERIPORT_COMn names, by default the
// device /dev/ttyS<n-1>: a terminal device (platform/line/serialdevice.h; one
// inherited as descriptor N: serial-fd:N), or a modem emulator's TCP line,
// ip232:HOST:PORT or ip232-fd:N (platform/line/ip232.h). Each kind is one back end of
// platform/line/line.h. Output goes through a transmit buffer of ours that drains without blocking
// the key checks.
#ifndef VERIPORT_PLATFORM_SERIAL_H
#define VERIPORT_PLATFORM_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/line/charset.h"
#include "platform/line/lineparams.h"

namespace vp::serial {

// A line the host handed over itself, as a drop file names it: what to
// open where VERIPORT_COMn is not set (a setting such as telnet-fd:5;
// empty: nothing that can open) and the sysop's words for it.
struct Handover {
  std::string_view Setting;
  std::string_view Name; // empty: nothing was handed over
};

// Opens the port with this 0-based index: the line VERIPORT_COMn names,
// else the one handed over, else /dev/ttyS<index>. True when the driver is
// present: the device opens and is a terminal device, or the connection is
// there.
bool Init(int portIndex, Handover handed = {});
// The caller's character set on the lines Init opens from now on (code
// page 437 until it is set).
void SetCallerCharset(charset::Kind kind);
// After a failed Init, for the sysop: what was tried and why it failed, as
// "COM2 is VERIPORT_COM2=ip232:127.0.0.1:5: connection refused".
std::string_view LastFailure();
void Deinit();
bool IsOpen();
// A modem is on the line (a serial device or an ip232 line); false for
// telnet and standard input/output.
bool CanDial();
// The far end echoes typed keys itself, so the door must not.
bool PeerEchoes();

// Programs rate, parity, data and stop bits from a FOSSIL parameter byte
// (bits 7-5 rate, 4-3 parity, 2 stop bits, 1-0 data bits). Nothing on an
// ip232 line.
void SetParams(std::uint8_t parameterByte);

// Queues one byte; waits (sleeping) only while the transmit buffer is full.
void PutChar(std::uint8_t byte);
// Queues `n` bytes, as many at a time as the buffer takes.
void PutBytes(const std::uint8_t *bytes, std::size_t n);
// Waits (sleeping) for a received byte and returns it.
std::uint8_t GetChar();

bool CarrierDetect(); // data carrier detect
bool ReceiveReady();  // a byte has been received
bool TransmitEmpty(); // nothing left in our buffer or the device's queue

void SetDtr(bool raise);
void PurgeOutput();
void PurgeInput();

// When the line last took output (clock::Millis); -1 when it is not open.
std::int64_t OutputTakenAt();

// Writes what is buffered as far as the line takes it now (called by the
// waits, so output drains while the door waits for keys).
void Pump();

} // namespace vp::serial

#endif

// The door's use of the serial line: the driver operations with the
// session's rules (a local session touches no port), carrier watching,
// and hang-up.
#ifndef VERIPORT_RUNTIME_SERIAL_H
#define VERIPORT_RUNTIME_SERIAL_H

#include <cstddef>
#include <cstdint>

namespace vp {

// When false the carrier counts as present whatever the line says.
extern bool CarrierWatch;

// The parameter byte for the driver; 0 when rate is 0 (then no call).
std::uint8_t ParameterByte(std::uint16_t rate, char parity, int dataBits, int stopBits);

void ComSetParams(std::uint16_t rate, char parity, int dataBits, int stopBits);
void ComPutChar(std::uint8_t byte);
// ComPutChar of each byte, handed over a block at a time.
void ComPutBytes(const std::uint8_t *bytes, std::size_t n);
// The echo of a key the caller typed: it goes out as ComPutChar does, but
// is the caller's own doing, not output of the door's.
void ComEchoChar(std::uint8_t byte);
std::uint8_t ComGetChar();
bool CarrierPresent();
bool ComCharReady();
bool ComOutputBusy();
// ComOutputBusy, with output of the door's own queued since the last
// ComKeyTaken: what drains is more than the echo of the caller's keys.
bool ComDoorOutputBusy();
// The input dialogue took a key: the output until the door's next is the
// answer's echo.
void ComKeyTaken();
bool ComInit();
// False on a line without a modem (telnet, standard input/output).
bool ComCanDial();
// The caller's client echoes what is typed itself and sends whole lines.
bool ComPeerEchoes();
void ComDeinit();
void ComSetDtr(bool raise);
void ComPurgeOutput();
void ComPurgeInput();

// True in a local session or with carrier; otherwise ExitDoor(4).
bool CheckCarrier();
void HangUp();

// The door's waits that keys do not end (the keys stay queued), through the
// platform's one place where the program sleeps: the screen, the line's
// output and signals are looked after meanwhile.
// `ms` milliseconds: a pause between modem commands, a hang-up's wait.
void DelayWithoutKeys(unsigned ms);
// The next byte from the line, when one comes before `deadline`
// (clock::Millis); false once the deadline has passed.
bool ComGetCharBefore(std::int64_t deadline, std::uint8_t &ch);

} // namespace vp

#endif

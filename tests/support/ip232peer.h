// An ip232 peer of our own playing a Hayes modem emulator on loopback: it
// listens on 127.0.0.1 (port chosen by the system), takes one connection,
// records everything the door sends, and behaves like a modem with a
// caller on the line: data passes to the caller while online; DTR low hangs
// up (DCD drops) when so scripted; in command mode it answers AT commands
// with OK and a dial with the next scripted result (CONNECT... raises DCD
// and goes online again).
#ifndef VERIPORT_TESTS_SUPPORT_IP232PEER_H
#define VERIPORT_TESTS_SUPPORT_IP232PEER_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vpt {

struct PeerScript {
  // Results to the dial commands, in order ("CONNECT 2400", "BUSY");
  // "NO CARRIER" once they are used up.
  std::vector<std::string> DialResults;
  // Lines sent before each dial result (for example "RINGING").
  std::vector<std::string> BeforeResult;
  std::chrono::milliseconds ResultDelay{300};
  bool HangUpOnDtrLow = true;
  // A line state sent as soon as the door connects; none when negative.
  int StateAtConnect = -1;
};

// What arrived from the door, decoded, in order.
struct PeerEvent {
  enum Kind { Data, DtrLow, DtrHigh, OtherState, Closed } What;
  unsigned char Byte; // the data byte, or the line-state byte
};

struct PeerRecord {
  bool Connected = false; // the door has connected
  bool Gone = false;      // the connection ended (either end)
  std::string Raw;        // every byte as it came over the wire
  std::vector<PeerEvent> Events;
  std::string Data;                  // every data byte, unescaped
  std::string CallerData;            // the data bytes that arrived while online
  std::vector<std::string> Commands; // AT command lines in command mode
  bool Online = true;                // a caller is on the line
  bool Dcd = true;                   // the DCD state last sent (true before any)
};

struct Ip232Peer;

Ip232Peer *StartPeer(const PeerScript &script = {});
int PeerPort(Ip232Peer *p);
// A socket connected to the peer, as a BBS that answered the call holds
// it; -1 when it cannot be had.
int ConnectToPeer(Ip232Peer *p);
// A free port on loopback that refuses connections: bound, not listening,
// and kept so until the process ends; -1 when there is none.
int RefusedPort();
// "ip232:127.0.0.1:<port>", for VERIPORT_COMn.
std::string PeerSetting(Ip232Peer *p);
// A copy of what has been recorded so far.
PeerRecord PeerSnapshot(Ip232Peer *p);
// Polls the record until `ready` holds or the time is up.
bool WaitForPeer(Ip232Peer *p, const std::function<bool(const PeerRecord &)> &ready,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Data from the caller's side; a 255 goes as 255 255.
void PeerSendData(Ip232Peer *p, const std::string &bytes);
// Bytes put on the wire exactly as given.
void PeerSendRaw(Ip232Peer *p, const std::string &bytes);
// A line-state change: 255 and (dcd | ri << 1).
void PeerSendState(Ip232Peer *p, bool dcd, bool ri = false);
// Closes the connection (the emulator went away).
void PeerDisconnect(Ip232Peer *p);
void StopPeer(Ip232Peer *p); // closes everything, frees; null is fine

// The text of `raw` without ANSI escape sequences.
std::string WithoutEscapes(const std::string &raw);

} // namespace vpt

#endif

// A stand-in relay server for tests and end-to-end runs.
//
// Listens on 127.0.0.1 and records every byte each connection sends. In
// relay mode it serves clients as a relay does: a login gets the
// configuration packet 106 and the member list, a member already logged in
// under that name is refused (answer code 1); joining and leaving
// conferences are announced to their members (8, 9, 10); media packets (100
// to 105) go to the other members of the sender's conferences, stamped with
// the sender's id; a client that goes is announced (9, then 4). In script
// mode it does nothing by itself: the test (or a script file) sends frames,
// raw bytes and closes. Frames are built here independently of the client's
// code under test, except for the shared frame layout.
//
// Thread safety: every member may be called from any thread; the server runs
// on a thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pellan/MultimediaComun.h"
#include "platform/rtl/Mutex.h"

namespace pellan {

class TFakeRelay {
 public:
  enum class TMode { Relay, Script };

  TFakeRelay();
  ~TFakeRelay();  // Stop
  TFakeRelay(const TFakeRelay&) = delete;
  TFakeRelay& operator=(const TFakeRelay&) = delete;

  // Listens on 127.0.0.1:Port (0: chosen by the system); the port. Raises
  // std::runtime_error when it cannot listen.
  uint16_t Start(uint16_t Port = 0, TMode Mode = TMode::Relay);
  void Stop();
  uint16_t Port() const { return FPort; }

  // Relay mode: the configuration sent after a login.
  void SetConfiguration(const TConfigurationPacket& Config);
  // Never close a connection whose client ended its sending side.
  void SetIgnoreClientClose(bool Ignore);

  // Writes bytes as they stand to connection Client (accept order from 0), or
  // to every open one when Client is -1; false when there was none.
  bool SendRaw(const std::string& Bytes, int Client = -1);
  bool SendPacket(const TMMPacket& Packet, int Client = -1);
  // Closes connection Client (-1: all).
  void Close(int Client = -1);

  int ClientCount() const;
  // Everything connection Client sent so far.
  std::string Received(int Client) const;
  // Whole frames connection Client sent so far, in order.
  std::vector<TMMPacket> Frames(int Client) const;
  bool WaitClients(int N, int TimeoutMs) const;
  bool WaitFrames(int Client, int N, int TimeoutMs) const;
  // Waits until connection Client is closed (by either side).
  bool WaitClosed(int Client, int TimeoutMs) const;
  // Relay mode: the id the relay gave to connection Client's member (0 before its login).
  int32_t MemberIdOf(int Client) const;

 private:
  struct Conn;
  void Run();
  void Wake();
  void Handle(Conn& C, const TMMPacket& P) REQUIRES(FLock);
  void Write(Conn& C, const std::string& Bytes) REQUIRES(FLock);
  void SendTo(Conn& C, int16_t Type, const std::string& Data, int32_t From = 0, int32_t Sequence = 0) REQUIRES(FLock);
  void Drop(Conn& C) REQUIRES(FLock);
  std::string MemberRecordOf(const Conn& C) const REQUIRES(FLock);
  Conn* ConnOf(int32_t MemberId) REQUIRES(FLock);

  mutable rtl::TMutex FLock;
  mutable rtl::TCondVar FChanged;  // with FLock
  std::vector<std::unique_ptr<Conn>> FConns GUARDED_BY(FLock);
  std::map<int32_t, std::vector<int32_t>> FConferences GUARDED_BY(FLock);  // conference id -> member ids
  std::map<int32_t, uint8_t> FStyles GUARDED_BY(FLock);
  TConfigurationPacket FConfig GUARDED_BY(FLock);
  bool FIgnoreClose GUARDED_BY(FLock) = false;
  int32_t FNextId GUARDED_BY(FLock) = 101;
  TMode FMode = TMode::Relay;
  uint16_t FPort = 0;
  int FListen = -1;
  int FWake[2] = {-1, -1};
  bool FStop GUARDED_BY(FLock) = false;
  std::thread FThread;
};

}  // namespace pellan

// The conference client's picture of the relay's world (members and
// conferences) and its engine: the connection to the relay, the login,
// joining and leaving conferences and the dispatch of received packets.
//
// Main thread only: everything runs on the Qt event loop of the thread that
// owns the engine.
//
// Lifetimes: the engine owns every member and conference. A member or
// conference that goes (packet 4, a conference that ends, state 0) is first
// taken out of every list and its events fire; the object itself is released
// only once the engine's outermost call has returned, so a caller or listener
// holding it never sees it freed under it (TConnection::Ended() tells).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellan/ExtraClasses.h"
#include "pellan/MediaInterfaces.h"
#include "pellan/MultimediaComun.h"
#include "pellan/SocketStream.h"

class QEventLoop;
class QObject;
class QTimer;

namespace pellan {

class TManejadorClienteMultimedia;
class TConnection;

class TConnectionMember {
 public:
  explicit TConnectionMember(TManejadorClienteMultimedia* Engine = nullptr);
  ~TConnectionMember();
  TConnectionMember(const TConnectionMember&) = delete;
  TConnectionMember& operator=(const TConnectionMember&) = delete;

  TManejadorClienteMultimedia* Engine() const { return FEngine; }
  // Unregisters from the old engine and registers with the new one (which
  // takes ownership of a member it did not hold).
  void SetEngine(TManejadorClienteMultimedia* Engine);
  // The member has an engine and its name equals the engine's user name exactly.
  bool IsLocal() const;
  void SetMute(bool Value);
  void SetVolume(int Value);       // cut to 100
  void SetNoiseLevel(int Value);   // cut to 100; thresholds recomputed
  bool Mute() const { return FMute; }
  int Volume() const { return FVolume; }
  int NoiseLevel() const { return FNoiseLevel; }
  int NoiseThreshold8() const { return FNoiseThreshold8; }
  int NoiseThreshold16() const { return FNoiseThreshold16; }
  // Media packets (100 to 105); any other type is error -103.
  void HandleMedia(const TMMPacket& Packet);
  int ConferenceCount() const { return static_cast<int>(FConferences.size()); }
  TConnection* Conferences(int Index) const { return FConferences.at(static_cast<size_t>(Index)); }

  uint8_t Flags = 0;
  int32_t MemberId = 0;
  std::string Name;         // at most 20 characters
  std::string Description;  // at most 60 characters
  bool AudioPlaying = false;
  bool AudioStarted = false;
  int32_t LastAudioSequence = 0;
  std::array<char, kBitmapInfoHeaderSize> VideoFormat{};
  int32_t VideoFrameRate = 0;
  // The current frame: set only while OnVideoFrame runs.
  std::string_view FrameData;
  int32_t FrameSequence = 0;
  bool FrameKey = false;

  TMethodList OnMuteChange, OnVolumeChange, OnAudioState, OnVideoStart, OnVideoStop, OnVideoFrame,
      OnNoiseLevelChange;

 private:
  friend class TConnection;
  friend class TManejadorClienteMultimedia;
  // Out of every conference (the last one first) and out of the engine.
  void Leave();

  TManejadorClienteMultimedia* FEngine = nullptr;
  std::vector<TConnection*> FConferences;
  bool FMute = false;
  int FVolume = 100;
  int FNoiseLevel = 0;
  int FNoiseThreshold8 = 0;
  int FNoiseThreshold16 = 0;
};

class TConnection {
 public:
  explicit TConnection(TManejadorClienteMultimedia* Engine = nullptr);
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  TManejadorClienteMultimedia* Engine() const { return FEngine; }
  void SetEngine(TManejadorClienteMultimedia* Engine);
  int32_t Id() const { return FId; }
  // A new non-zero id with an engine fires its OnConnectionAdded.
  void SetId(int32_t Id);
  // The member's index; a member already present changes nothing.
  int AddMember(TConnectionMember* Member);
  // Takes the member out; true when that ended the conference (it became
  // empty, or the local member left without flag 0x20).
  bool RemoveMember(TConnectionMember* Member);
  int IndexOfMember(int32_t MemberId) const;
  bool HasLocalMember() const;
  int MemberCount() const { return static_cast<int>(FMembers.size()); }
  TConnectionMember* Members(int Index) const { return FMembers.at(static_cast<size_t>(Index)); }
  // Removes every member and unregisters; the engine releases it later.
  void End();
  bool Ended() const { return FEnded; }

  uint8_t Style = 0;
  std::function<void(TConnection* Sender, TConnectionMember* Member)> OnMemberJoined;
  std::function<void(TConnection* Sender, TConnectionMember* Member)> OnMemberLeft;

 private:
  friend class TManejadorClienteMultimedia;
  TManejadorClienteMultimedia* FEngine = nullptr;
  int32_t FId = 0;
  std::vector<TConnectionMember*> FMembers;
  bool FDestroying = false;
  bool FEnded = false;
};

// Connection states.
inline constexpr uint8_t stDisconnected = 0;
inline constexpr uint8_t stConnecting = 1;
inline constexpr uint8_t stConnected = 2;
inline constexpr uint8_t stConfiguring = 3;
inline constexpr uint8_t stDisconnecting = 4;

// OnStatus kinds.
inline constexpr uint8_t skError = 0;
inline constexpr uint8_t skState = 1;
inline constexpr uint8_t skOwnId = 2;
inline constexpr uint8_t skAnswer = 3;

// The text of a state, taken modulo 128.
std::string StateText(int State);

class TManejadorClienteMultimedia {
 public:
  // Media and Devices are not owned; nullptr gives the null media and the
  // machine's devices.
  explicit TManejadorClienteMultimedia(TMediaHandler* Media = nullptr, TDeviceProbe* Devices = nullptr);
  // Disconnects (waiting up to 10 s) and frees members and conferences.
  ~TManejadorClienteMultimedia();
  TManejadorClienteMultimedia(const TManejadorClienteMultimedia&) = delete;
  TManejadorClienteMultimedia& operator=(const TManejadorClienteMultimedia&) = delete;

  std::string Host;
  int Port = 0;
  std::string UserName;
  std::string Description;
  uint8_t Capabilities = 15;
  int CameraIndex = -1;
  // How long a disconnect waits for the relay to close before closing anyway.
  int DisconnectTimeoutMs = 10000;

  void SetConnected(bool Flag);
  void Connect() { SetConnected(true); }
  // SetConnected(false), then runs the event loop until state 0 or Ms passed.
  void DisconnectAndWait(int Ms);
  // The socket is open (connecting, connected or closing).
  bool IsConnected() const;
  uint8_t State() const { return FState; }
  std::string GetStateText() const { return StateText(FState); }
  int32_t OwnId() const { return FOwnId; }

  // Stamps the own id and sends: one of the sr* results.
  int SendPacket(TMMPacket Packet);
  bool SendLogin();
  bool SendJoin(int32_t ConferenceId, uint8_t Style);
  bool SendLeave(int32_t ConferenceId);
  bool JoinConference(int32_t ConferenceId, uint8_t Style);
  bool LeaveConference(int32_t ConferenceId);
  bool LeaveConference(TConnection* Conference);
  void ReportError(int Code);
  void Log(const std::string& Text, bool Verbose = false);
  bool HasAudioInput();
  bool HasAudioOutput();
  bool HasCaptureDriver();
  // The receiver's packets.
  void HandlePacket(const TMMPacket& Packet);

  // Registries.
  TConnection* NewConference();
  void RegisterConference(TConnection* Conference);
  // Out of the list without freeing (ownership passes to the caller); fires OnConnectionRemoved.
  std::unique_ptr<TConnection> UnregisterConference(TConnection* Conference);
  int IndexOfConference(int32_t Id) const;
  TConnection* FindConference(int32_t Id) const;
  int ConferenceCount() const { return static_cast<int>(FConferences.size()); }
  TConnection* Conferences(int Index) const { return FConferences.at(static_cast<size_t>(Index)).get(); }
  void ClearConferences();
  void RegisterMember(TConnectionMember* Member);
  // Out of the list without freeing; the member's engine and id are cleared.
  std::unique_ptr<TConnectionMember> UnregisterMember(TConnectionMember* Member);
  int IndexOfMember(int32_t Id) const;
  TConnectionMember* FindMember(int32_t Id) const;
  int MemberCount() const { return static_cast<int>(FMembers.size()); }
  TConnectionMember* Members(int Index) const { return FMembers.at(static_cast<size_t>(Index)).get(); }
  void ClearMembers();
  // Removes a member from everything and releases it later.
  void FreeMember(TConnectionMember* Member);

  TMMTransmitter& Transmitter() { return FTransmitter; }
  TMMReceiver& Receiver() { return FReceiver; }
  const TConfigurationPacket& Configuration() const { return FConfiguration; }
  TMediaHandler& Media() { return *FMedia; }

  std::function<void(TManejadorClienteMultimedia*, uint8_t Kind, int32_t Number)> OnStatus;
  std::function<void(TManejadorClienteMultimedia*, const std::string&)> OnLog, OnVerboseLog;
  std::function<void(TManejadorClienteMultimedia*, TConnectionMember*)> OnMemberAdded, OnMemberRemoved;
  std::function<void(TManejadorClienteMultimedia*, TConnection*)> OnConnectionAdded, OnConnectionRemoved;
  std::function<void(TManejadorClienteMultimedia*, TConnectionMember*, TConnection*)> OnMemberJoinedConnection,
      OnMemberLeftConnection;
  std::function<void(TManejadorClienteMultimedia*)> OnAudioConfigured, OnVideoConfigured, OnVideoStopped;

 private:
  friend class TConnectionMember;
  friend class TConnection;
  void SetState(uint8_t State);
  void SetOwnId(int32_t Id);
  void Disconnect();
  void SocketConnected();
  void SocketClosed();
  void SocketError(int Error);
  void MemberJoined(TConnectionMember* Member, TConnection* Conference);
  void MemberLeft(TConnectionMember* Member, TConnection* Conference);
  void MemberRecord(const char* Record, bool& Local);
  // The member of that id, or nullptr after reporting -102.
  TConnectionMember* KnownMember(int32_t Id);
  // The conference of that id, created with Style when unknown.
  TConnection* ConferenceFor(int32_t Id, uint8_t Style);
  void ConferenceMembers(const TMMPacket& Packet);
  void Configure(const TMMPacket& Packet);
  // Releases gone objects once no engine call is under way.
  void ReleaseLater();
  void ReleaseGone();

  TNullMedia FNullMedia;
  TMediaHandler* FMedia;
  std::unique_ptr<TDeviceProbe> FOwnDevices;
  TDeviceProbe* FDevices;
  TSocketStream FSocket;
  TMMTransmitter FTransmitter;
  TMMReceiver FReceiver;
  std::vector<std::unique_ptr<TConnection>> FConferences;
  std::vector<std::unique_ptr<TConnectionMember>> FMembers;
  std::vector<std::unique_ptr<TConnection>> FGoneConferences;
  std::vector<std::unique_ptr<TConnectionMember>> FGoneMembers;
  TConfigurationPacket FConfiguration;
  uint8_t FState = stDisconnected;
  int32_t FOwnId = 0;
  int FCallDepth = 0;
  std::vector<QEventLoop*> FWaits;
  std::unique_ptr<QObject> FContext;  // owns timers and deferred calls
  QTimer* FCloseTimer = nullptr;
};

}  // namespace pellan

// The relay protocol: frames ("MMPH", a 15-byte little-endian header, the
// data), the packet catalogue with its data layouts, the sender with its small
// drop-policy queue and the receiver with re-assembly and resynchronisation.
//
// Everything here runs on the program's main thread; nothing locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pellan/SocketStream.h"

namespace pellan {

// ---- Frames ----------------------------------------------------------------

inline constexpr std::string_view kFrameMagic = "MMPH";
inline constexpr int kMagicSize = 4;
inline constexpr int kFrameHeaderSize = 19;  // magic + member id, sequence, type, length, checksum
// Data length cap for types whose catalogue length has no bound of its own.
inline constexpr int32_t kMaxFrameData = 16 * 1024 * 1024;

// Packet types.
inline constexpr int16_t ptAnswer = 1;
inline constexpr int16_t ptLogin = 2;
inline constexpr int16_t ptMember = 3;
inline constexpr int16_t ptMemberGone = 4;
inline constexpr int16_t ptMemberList = 5;
inline constexpr int16_t ptJoinConference = 6;
inline constexpr int16_t ptLeaveConference = 7;
inline constexpr int16_t ptMemberJoined = 8;
inline constexpr int16_t ptMemberLeft = 9;
inline constexpr int16_t ptConferenceMembers = 10;
inline constexpr int16_t ptKeepAlive = 12;
inline constexpr int16_t ptAudioStart = 100;
inline constexpr int16_t ptVideoStart = 101;
inline constexpr int16_t ptAudioStop = 102;
inline constexpr int16_t ptVideoStop = 103;
inline constexpr int16_t ptAudioBlock = 104;
inline constexpr int16_t ptVideoFrame = 105;
inline constexpr int16_t ptConfiguration = 106;

// Error codes reported through OnError / the engine's status event.
inline constexpr int errSocketGone = -1;
inline constexpr int errDamagedFrame = -100;
inline constexpr int errUnknownConference = -101;
inline constexpr int errUnknownMember = -102;
inline constexpr int errUnknownMediaType = -103;

struct TMMPacket {
  int32_t MemberId = 0;
  int32_t Sequence = 0;
  int16_t PacketType = 0;
  int32_t DataLength = 0;
  uint8_t Checksum = 0;
  std::string Data;
};

// Sum of the 14 header bytes after the magic, modulo 256.
uint8_t FrameChecksum(const TMMPacket& Packet);
// 19 + data length.
int32_t FrameLength(const TMMPacket& Packet);
void SetPacketData(TMMPacket& Packet, const void* Bytes, int32_t Count);
// The frame with the checksum recomputed (the packet's own is ignored).
std::string BuildFrame(const TMMPacket& Packet);
// Appends the frame to Out.
void AppendFrame(const TMMPacket& Packet, std::string& Out);

// ParsePacket results.
inline constexpr int prWhole = 0;        // a whole frame: Packet filled
inline constexpr int prShort = 1;        // fewer bytes than the checks need
inline constexpr int prIncomplete = 2;   // header fine, data not all there
inline constexpr int prBadMagic = 3;
inline constexpr int prBadChecksum = 4;
inline constexpr int prBadLength = 5;    // data length above the type's bound

// Looks only at the start of Buffer, never consumes. The magic is checked as
// soon as 4 bytes are there, the checksum and the data length's bound as soon
// as 19 are, so a damaged header is known before any of its data is waited for.
int ParsePacket(std::string_view Buffer, TMMPacket& Packet);
// The largest data length a frame of this type may carry.
int32_t MaxDataLength(int16_t PacketType);
// 1-based position of the first "MMPH" in Buffer, 0 when absent.
int FindFrameMagic(std::string_view Buffer);
// A cleared packet of type 1 with the 5-byte answer data.
TMMPacket BuildAnswerPacket(int16_t RequestType, uint8_t ResultFlag, uint16_t Code);
// The text of a relay's answer code; "#<code>" for codes it does not name.
std::string RefusalText(int Code);

// ---- Data layouts ------------------------------------------------------------

// Catalogue data lengths of the fixed-size packets.
inline constexpr int kAnswerSize = 5;
inline constexpr int kLoginSize = 83;
inline constexpr int kMemberRecordSize = 87;
inline constexpr int kMemberGoneSize = 4;
inline constexpr int kJoinSize = 9;
inline constexpr int kLeaveSize = 4;
inline constexpr int kMemberConferenceSize = 9;  // packets 8 and 9
inline constexpr int kConferenceMembersHeader = 7;
inline constexpr int kAudioFormatSize = 129;
inline constexpr int kAudioStartSize = 2 * kAudioFormatSize;
inline constexpr int kBitmapInfoHeaderSize = 40;
inline constexpr int kVideoStartSize = kBitmapInfoHeaderSize + 4;
inline constexpr int kConfigurationSize = 278;

inline constexpr int kMaxNameLength = 20;
inline constexpr int kMaxDescriptionLength = 60;

// Member flag bits.
inline constexpr uint8_t mfNeverShown = 0x10;
inline constexpr uint8_t mfKeepsConferences = 0x20;
// Conference style bits.
inline constexpr uint8_t csAudio = 1;
inline constexpr uint8_t csVideo = 2;

// Little-endian access to a byte buffer.
int16_t GetInt16(const char* P);
uint16_t GetUInt16(const char* P);
int32_t GetInt32(const char* P);
uint32_t GetUInt32(const char* P);
void PutInt16(char* P, int16_t V);
void PutInt32(char* P, int32_t V);
// N little-endian 16-bit values to and from host order, in one pass.
void GetInt16s(const char* P, int16_t* V, size_t N);
void PutInt16s(char* P, const int16_t* V, size_t N);
// A short string of at most N characters: a length byte, N bytes zero-filled
// after the text (N + 1 bytes). Longer text is cut to N.
void PutShortString(char* P, std::string_view S, int N);
// A length above N is cut to N.
std::string GetShortString(const char* P, int N);

struct TMemberRecord {
  uint8_t Flags = 0;
  int32_t MemberId = 0;
  std::string Name;
  std::string Description;
  // Offsets in the 87-byte record.
  static constexpr int oFlags = 0, oMemberId = 1, oName = 5, oDescription = 26;
  void Write(char* P) const;
  static TMemberRecord Read(const char* P);
};

// The 129-byte audio format record: a WAVEFORMATEX and its extra bytes.
struct TAudioFormatRecord {
  std::array<char, kAudioFormatSize> Bytes{};
  uint16_t FormatTag() const { return GetUInt16(&Bytes[0]); }
  uint16_t Channels() const { return GetUInt16(&Bytes[2]); }
  uint32_t SamplesPerSec() const { return GetUInt32(&Bytes[4]); }
  uint32_t AvgBytesPerSec() const { return GetUInt32(&Bytes[8]); }
  uint16_t BlockAlign() const { return GetUInt16(&Bytes[12]); }
  uint16_t BitsPerSample() const { return GetUInt16(&Bytes[14]); }
  uint16_t ExtraSize() const { return GetUInt16(&Bytes[16]); }
  bool operator==(const TAudioFormatRecord&) const = default;
};

// Configuration packet 106.
struct TConfigurationPacket {
  uint16_t CaptureBufferSize = 0;
  TAudioFormatRecord PcmFormat;
  uint8_t CaptureBufferCount = 0;
  TAudioFormatRecord WireFormat;
  uint8_t PlaybackBufferCount = 0;
  std::array<char, 4> CodecHandler{};
  uint8_t KeyFrameInterval = 0;
  uint16_t FrameRate = 0;
  uint16_t Quality = 0;
  uint16_t FrameHeight = 0;
  uint16_t FrameWidth = 0;
  uint8_t QueueLimit = 0;
  static constexpr int oCaptureBufferSize = 0, oPcmFormat = 2, oCaptureBufferCount = 131, oWireFormat = 133,
                       oPlaybackBufferCount = 262, oCodecHandler = 264, oKeyFrameInterval = 268, oFrameRate = 269,
                       oQuality = 271, oFrameHeight = 273, oFrameWidth = 275, oQueueLimit = 277;
  void Write(char* P) const;  // 278 bytes; the two unused bytes zero
  static TConfigurationPacket Read(const char* P);
};

// ---- Transmitter -------------------------------------------------------------

// Send results.
inline constexpr int srDropped = 0;
inline constexpr int srQueued = 1;
inline constexpr int srSent = 2;
inline constexpr int srRefused = 3;
inline constexpr int srSocketError = 4;
inline constexpr int srNotConnected = 5;

// Frames go out through a pending byte stream; while the socket cannot take
// more, packets wait in a queue of at most QueueLimit, where fresh audio
// replaces the oldest audio, video is dropped and other packets are refused
// only when no audio can make room.
class TMMTransmitter {
 public:
  TMMTransmitter() = default;
  ~TMMTransmitter();
  TMMTransmitter(const TMMTransmitter&) = delete;
  TMMTransmitter& operator=(const TMMTransmitter&) = delete;

  // A different socket empties the queue and the pending bytes and sets can-write.
  void SetSocket(TSocketConnection* Socket);
  // One of the sr* results.
  int Send(const TMMPacket& Packet);
  // From the socket's writable event (true).
  void SetCanWrite(bool Flag);
  // Sends queued packets while the socket takes them.
  void Flush();
  void SetError(int Code);

  int QueueLimit = 2;
  std::function<void(TMMTransmitter* Sender, int Code)> OnError;

  bool CanWrite() const { return FCanWrite; }
  int LastError() const { return FLastError; }
  const std::string& PendingText() const { return FPending; }
  int QueueCount() const { return static_cast<int>(FQueue.size()); }
  const TMMPacket& Queued(int Index) const { return *FQueue[Index]; }

 private:
  // Appends Text to the pending bytes and pushes them while the socket takes
  // them: 0, -1 (no socket) or the errno of a failed send.
  int SendPendingText(std::string_view Text);
  bool RemoveOldestAudio();

  TSocketConnection* FSocket = nullptr;
  bool FCanWrite = false;
  bool FInSend = false;
  std::string FPending;
  std::string FDeferred;  // appended by a send nested inside this one's socket call
  std::deque<std::unique_ptr<TMMPacket>> FQueue;
  int FLastError = 0;
};

// ---- Receiver ----------------------------------------------------------------

class TMMReceiver {
 public:
  // A different socket clears the receive buffer.
  void SetSocket(TSocketConnection* Socket);
  // From the socket's readable event: reads what the socket holds, then parses.
  void ReadSocket();
  // Appends bytes as if read from the socket and parses them.
  void Feed(std::string_view Bytes);
  void SetError(int Code);
  // Bytes held for an unfinished frame.
  size_t Buffered() const { return FBuffer.size() - FStart; }

  // Called with each whole packet in arrival order; the frame is already out
  // of the buffer, so the handler may read the socket again.
  std::function<void(TMMReceiver* Sender, const TMMPacket& Packet)> OnPacket;
  std::function<void(TMMReceiver* Sender, int Code)> OnError;
  int LastError() const { return FLastError; }

 private:
  void Parse();
  void Compact();

  TSocketConnection* FSocket = nullptr;
  std::string FBuffer;
  size_t FStart = 0;  // bytes before FStart are consumed
  int FLastError = 0;
};

}  // namespace pellan

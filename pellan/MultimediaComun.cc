#include "pellan/MultimediaComun.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pellan {

// ---- Little-endian access ------------------------------------------------------

uint16_t GetUInt16(const char* P) {
  const auto* b = reinterpret_cast<const uint8_t*>(P);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
int16_t GetInt16(const char* P) { return static_cast<int16_t>(GetUInt16(P)); }
uint32_t GetUInt32(const char* P) {
  const auto* b = reinterpret_cast<const uint8_t*>(P);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
int32_t GetInt32(const char* P) { return static_cast<int32_t>(GetUInt32(P)); }
void PutInt16(char* P, int16_t V) {
  const auto u = static_cast<uint16_t>(V);
  P[0] = static_cast<char>(u & 0xFF);
  P[1] = static_cast<char>(u >> 8);
}
void PutInt32(char* P, int32_t V) {
  const auto u = static_cast<uint32_t>(V);
  for (int i = 0; i < 4; ++i) P[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
void GetInt16s(const char* P, int16_t* V, size_t N) {
  if constexpr (std::endian::native == std::endian::little) {
    if (N) std::memcpy(V, P, 2 * N);
  } else {
    for (size_t i = 0; i < N; ++i) V[i] = GetInt16(P + 2 * i);
  }
}
void PutInt16s(char* P, const int16_t* V, size_t N) {
  if constexpr (std::endian::native == std::endian::little) {
    if (N) std::memcpy(P, V, 2 * N);
  } else {
    for (size_t i = 0; i < N; ++i) PutInt16(P + 2 * i, V[i]);
  }
}

void PutShortString(char* P, std::string_view S, int N) {
  const size_t n = std::min(S.size(), static_cast<size_t>(N));
  std::memset(P, 0, static_cast<size_t>(N) + 1);
  P[0] = static_cast<char>(n);
  std::memcpy(P + 1, S.data(), n);
}

std::string GetShortString(const char* P, int N) {
  const int n = std::min<int>(static_cast<uint8_t>(P[0]), N);
  return std::string(P + 1, static_cast<size_t>(n));
}

// ---- Frames -------------------------------------------------------------------

namespace {
// Header bytes 4..18 (without the checksum) written into H[0..13].
void PutHeader(char* H, const TMMPacket& Packet) {
  PutInt32(H, Packet.MemberId);
  PutInt32(H + 4, Packet.Sequence);
  PutInt16(H + 8, Packet.PacketType);
  PutInt32(H + 10, Packet.DataLength);
}

uint8_t Sum(const char* P, int N) {
  unsigned s = 0;
  for (int i = 0; i < N; ++i) s += static_cast<uint8_t>(P[i]);
  return static_cast<uint8_t>(s & 0xFF);
}
}  // namespace

uint8_t FrameChecksum(const TMMPacket& Packet) {
  char h[14];
  PutHeader(h, Packet);
  return Sum(h, 14);
}

int32_t FrameLength(const TMMPacket& Packet) { return kFrameHeaderSize + Packet.DataLength; }

void SetPacketData(TMMPacket& Packet, const void* Bytes, int32_t Count) {
  Packet.DataLength = Count;
  if (Count > 0) Packet.Data.assign(static_cast<const char*>(Bytes), static_cast<size_t>(Count));
  else Packet.Data.clear();
}

void AppendFrame(const TMMPacket& Packet, std::string& Out) {
  const size_t at = Out.size();
  const size_t data = Packet.DataLength > 0 ? static_cast<size_t>(Packet.DataLength) : 0;
  Out.resize(at + kFrameHeaderSize + data);
  char* p = Out.data() + at;
  std::memcpy(p, kFrameMagic.data(), kMagicSize);
  PutHeader(p + kMagicSize, Packet);
  p[18] = static_cast<char>(Sum(p + kMagicSize, 14));
  // Data beyond what the packet holds (a length larger than its bytes) is zero.
  const size_t have = std::min(data, Packet.Data.size());
  if (have) std::memcpy(p + kFrameHeaderSize, Packet.Data.data(), have);
  if (have < data) std::memset(p + kFrameHeaderSize + have, 0, data - have);
}

std::string BuildFrame(const TMMPacket& Packet) {
  std::string out;
  AppendFrame(Packet, out);
  return out;
}

int32_t MaxDataLength(int16_t PacketType) {
  switch (PacketType) {
    case ptAnswer: return kAnswerSize;
    case ptLogin: return kLoginSize;
    case ptMember: return kMemberRecordSize;
    case ptMemberGone: return kMemberGoneSize;
    case ptMemberList: return 2 + kMemberRecordSize * 0xFFFF;
    case ptJoinConference: return kJoinSize;
    case ptLeaveConference: return kLeaveSize;
    case ptMemberJoined:
    case ptMemberLeft: return kMemberConferenceSize;
    case ptConferenceMembers: return kConferenceMembersHeader + 4 * 0xFFFF;
    case ptKeepAlive: return 0;
    case ptAudioStart: return kAudioStartSize;
    case ptVideoStart: return kVideoStartSize;
    case ptAudioStop:
    case ptVideoStop: return 0;
    case ptConfiguration: return kConfigurationSize;
    default: return kMaxFrameData;
  }
}

int ParsePacket(std::string_view Buffer, TMMPacket& Packet) {
  if (Buffer.size() < static_cast<size_t>(kMagicSize)) return prShort;
  if (std::memcmp(Buffer.data(), kFrameMagic.data(), kMagicSize) != 0) return prBadMagic;
  if (Buffer.size() < static_cast<size_t>(kFrameHeaderSize)) return prShort;
  const char* h = Buffer.data() + kMagicSize;
  if (Sum(h, 14) != static_cast<uint8_t>(h[14])) return prBadChecksum;
  const int16_t type = GetInt16(h + 8);
  const uint32_t length = GetUInt32(h + 10);
  if (length > static_cast<uint32_t>(MaxDataLength(type))) return prBadLength;
  if (Buffer.size() - kFrameHeaderSize < length) {
    Packet.Data.clear();
    return prIncomplete;
  }
  Packet.MemberId = GetInt32(h);
  Packet.Sequence = GetInt32(h + 4);
  Packet.PacketType = type;
  Packet.DataLength = static_cast<int32_t>(length);
  Packet.Checksum = static_cast<uint8_t>(h[14]);
  Packet.Data.assign(Buffer.data() + kFrameHeaderSize, length);
  return prWhole;
}

int FindFrameMagic(std::string_view Buffer) {
  const size_t p = Buffer.find(kFrameMagic);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

TMMPacket BuildAnswerPacket(int16_t RequestType, uint8_t ResultFlag, uint16_t Code) {
  TMMPacket p;
  p.PacketType = ptAnswer;
  char d[kAnswerSize];
  PutInt16(d, RequestType);
  d[2] = static_cast<char>(ResultFlag);
  PutInt16(d + 3, static_cast<int16_t>(Code));
  SetPacketData(p, d, kAnswerSize);
  return p;
}

std::string RefusalText(int Code) {
  static const char* const kTexts[] = {
      "Miembro ya existente",
      "Demasiados miembros",
      "Demasiadas conexiones en el servidor",
      "Demasiados miembros en una misma conexi\xF3n",
      "Miembro en conexi\xF3n ya existe",
      "Miembro inexistente",
      "N\xFAmero de conexi\xF3n inexistente",
      "Miembro no existente en conexi\xF3n",
      "El estilo de la conexi\xF3n difiere",
      "Demasiadas Conexiones para el miembro",
  };
  if (Code >= 1 && Code <= 10) return kTexts[Code - 1];
  return "#" + std::to_string(Code);
}

// ---- Data layouts ----------------------------------------------------------------

void TMemberRecord::Write(char* P) const {
  P[oFlags] = static_cast<char>(Flags);
  PutInt32(P + oMemberId, MemberId);
  PutShortString(P + oName, Name, kMaxNameLength);
  PutShortString(P + oDescription, Description, kMaxDescriptionLength);
}

TMemberRecord TMemberRecord::Read(const char* P) {
  TMemberRecord r;
  r.Flags = static_cast<uint8_t>(P[oFlags]);
  r.MemberId = GetInt32(P + oMemberId);
  r.Name = GetShortString(P + oName, kMaxNameLength);
  r.Description = GetShortString(P + oDescription, kMaxDescriptionLength);
  return r;
}

void TConfigurationPacket::Write(char* P) const {
  std::memset(P, 0, kConfigurationSize);
  PutInt16(P + oCaptureBufferSize, static_cast<int16_t>(CaptureBufferSize));
  std::memcpy(P + oPcmFormat, PcmFormat.Bytes.data(), kAudioFormatSize);
  P[oCaptureBufferCount] = static_cast<char>(CaptureBufferCount);
  std::memcpy(P + oWireFormat, WireFormat.Bytes.data(), kAudioFormatSize);
  P[oPlaybackBufferCount] = static_cast<char>(PlaybackBufferCount);
  std::memcpy(P + oCodecHandler, CodecHandler.data(), 4);
  P[oKeyFrameInterval] = static_cast<char>(KeyFrameInterval);
  PutInt16(P + oFrameRate, static_cast<int16_t>(FrameRate));
  PutInt16(P + oQuality, static_cast<int16_t>(Quality));
  PutInt16(P + oFrameHeight, static_cast<int16_t>(FrameHeight));
  PutInt16(P + oFrameWidth, static_cast<int16_t>(FrameWidth));
  P[oQueueLimit] = static_cast<char>(QueueLimit);
}

TConfigurationPacket TConfigurationPacket::Read(const char* P) {
  TConfigurationPacket c;
  c.CaptureBufferSize = GetUInt16(P + oCaptureBufferSize);
  std::memcpy(c.PcmFormat.Bytes.data(), P + oPcmFormat, kAudioFormatSize);
  c.CaptureBufferCount = static_cast<uint8_t>(P[oCaptureBufferCount]);
  std::memcpy(c.WireFormat.Bytes.data(), P + oWireFormat, kAudioFormatSize);
  c.PlaybackBufferCount = static_cast<uint8_t>(P[oPlaybackBufferCount]);
  std::memcpy(c.CodecHandler.data(), P + oCodecHandler, 4);
  c.KeyFrameInterval = static_cast<uint8_t>(P[oKeyFrameInterval]);
  c.FrameRate = GetUInt16(P + oFrameRate);
  c.Quality = GetUInt16(P + oQuality);
  c.FrameHeight = GetUInt16(P + oFrameHeight);
  c.FrameWidth = GetUInt16(P + oFrameWidth);
  c.QueueLimit = static_cast<uint8_t>(P[oQueueLimit]);
  return c;
}

// ---- Transmitter --------------------------------------------------------------

namespace {
// Shared by every transmitter: a socket call that re-enters any of them.
int gSendNesting = 0;
// Transmitters whose bytes waited for another transmitter's socket call.
std::vector<TMMTransmitter*> gWaiting;
}  // namespace

TMMTransmitter::~TMMTransmitter() {
  gWaiting.erase(std::remove(gWaiting.begin(), gWaiting.end(), this), gWaiting.end());
  FQueue.clear();
}

void TMMTransmitter::SetSocket(TSocketConnection* Socket) {
  if (Socket == FSocket) return;
  FSocket = Socket;
  FQueue.clear();
  FPending.clear();
  FDeferred.clear();
  FCanWrite = true;
}

int TMMTransmitter::SendPendingText(std::string_view Text) {
  if (!FSocket || !FSocket->Connected()) return errSocketGone;
  if (FInSend) {
    FDeferred.append(Text);
    return 0;
  }
  FPending.append(Text);
  if (!FCanWrite) return 0;
  if (gSendNesting > 0) {
    if (std::find(gWaiting.begin(), gWaiting.end(), this) == gWaiting.end()) gWaiting.push_back(this);
    return 0;
  }
  ++gSendNesting;
  FInSend = true;
  int code = 0;
  // Frames appended by a send nested in the socket call are pushed on here too.
  while (FCanWrite && (!FPending.empty() || !FDeferred.empty())) {
    if (FPending.empty()) FPending.swap(FDeferred);
    TSendResult r;
    try {
      r = FSocket->SendBuf(FPending);
    } catch (...) {
      r = {0, EIO};
    }
    FPending.append(FDeferred);
    FDeferred.clear();
    if (r.Error != 0) {
      FCanWrite = false;
      code = r.Error == EAGAIN ? 0 : r.Error;
      break;
    }
    if (r.Sent == 0) break;
    FPending.erase(0, r.Sent);
  }
  FInSend = false;
  --gSendNesting;
  // Bytes another transmitter appended during this socket call go out now.
  while (gSendNesting == 0 && !gWaiting.empty()) {
    TMMTransmitter* t = gWaiting.back();
    gWaiting.pop_back();
    t->SetError(t->SendPendingText({}));
  }
  return code;
}

void TMMTransmitter::SetError(int Code) {
  FLastError = Code;
  if (Code != 0 && OnError) OnError(this, Code);
}

bool TMMTransmitter::RemoveOldestAudio() {
  for (auto it = FQueue.begin(); it != FQueue.end(); ++it) {
    if ((*it)->PacketType == ptAudioBlock) {
      FQueue.erase(it);
      return true;
    }
  }
  return false;
}

int TMMTransmitter::Send(const TMMPacket& Packet) {
  if (!FSocket || !FSocket->Connected()) return srNotConnected;
  Flush();
  if (FCanWrite) {
    const int code = SendPendingText(BuildFrame(Packet));
    SetError(code);
    return code != 0 ? srSocketError : srSent;
  }
  if (Packet.PacketType == ptVideoFrame) return srDropped;
  if (static_cast<int>(FQueue.size()) >= QueueLimit && !RemoveOldestAudio())
    return Packet.PacketType == ptAudioBlock ? srDropped : srRefused;
  FQueue.push_back(std::make_unique<TMMPacket>(Packet));
  return srQueued;
}

void TMMTransmitter::Flush() {
  while (FCanWrite && !FQueue.empty()) {
    std::unique_ptr<TMMPacket> p = std::move(FQueue.front());
    FQueue.pop_front();
    SetError(SendPendingText(BuildFrame(*p)));
  }
}

void TMMTransmitter::SetCanWrite(bool Flag) {
  if (Flag == FCanWrite) return;
  FCanWrite = Flag;
  if (Flag) {
    SetError(SendPendingText({}));
    Flush();
  }
}

// ---- Receiver -------------------------------------------------------------------

void TMMReceiver::SetSocket(TSocketConnection* Socket) {
  if (Socket == FSocket) return;
  FSocket = Socket;
  FBuffer.clear();
  FStart = 0;
}

void TMMReceiver::SetError(int Code) {
  FLastError = Code;
  if (Code != 0 && OnError) OnError(this, Code);
}

void TMMReceiver::Compact() {
  if (FStart == 0) return;
  FBuffer.erase(0, FStart);
  FStart = 0;
}

void TMMReceiver::ReadSocket() {
  if (!FSocket || !FSocket->Connected()) return;
  Compact();
  FSocket->ReceiveAll(FBuffer);
  Parse();
}

void TMMReceiver::Feed(std::string_view Bytes) {
  Compact();
  FBuffer.append(Bytes);
  Parse();
}

void TMMReceiver::Parse() {
  TMMPacket packet;
  // FBuffer and FStart are read afresh at every step: OnPacket may re-enter.
  for (;;) {
    const std::string_view rest(FBuffer.data() + FStart, FBuffer.size() - FStart);
    const int r = ParsePacket(rest, packet);
    if (r == prWhole) {
      FStart += static_cast<size_t>(FrameLength(packet));
      if (FStart == FBuffer.size()) {
        FBuffer.clear();
        FStart = 0;
      }
      if (OnPacket) OnPacket(this, packet);
      continue;
    }
    if (r == prShort || r == prIncomplete) return;
    // Damaged: resume at the next magic after the damaged frame's first byte.
    const std::string_view after = std::string_view(FBuffer).substr(FStart + 1);
    const int at = FindFrameMagic(after);
    if (at > 0) {
      FStart += static_cast<size_t>(at);
    } else {
      // Keep a tail that may be the start of a magic split across reads.
      size_t keep = std::min<size_t>(after.size(), kMagicSize - 1);
      while (keep > 0 && after.substr(after.size() - keep) != kFrameMagic.substr(0, keep)) --keep;
      FBuffer.erase(0, FBuffer.size() - keep);
      FStart = 0;
    }
    SetError(errDamagedFrame);
    if (at == 0) return;
  }
}

}  // namespace pellan

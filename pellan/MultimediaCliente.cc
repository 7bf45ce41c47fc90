#include "pellan/MultimediaCliente.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace pellan {

namespace {

// Counts an engine call on the stack; the outermost one releases what went.
class TCallScope {
 public:
  explicit TCallScope(int& Depth, std::function<void()> AtOutermost) : FDepth(Depth), FAt(std::move(AtOutermost)) {
    ++FDepth;
  }
  ~TCallScope() {
    if (--FDepth == 0) FAt();
  }

 private:
  int& FDepth;
  std::function<void()> FAt;
};

// The packet's data length is the one its type allows (checked before any
// of its data is read).
bool LengthFits(const TMMPacket& P) {
  const int32_t n = P.DataLength;
  switch (P.PacketType) {
    case ptAnswer: return n == kAnswerSize;
    case ptMember: return n == kMemberRecordSize;
    case ptMemberGone: return n == kMemberGoneSize;
    case ptMemberList: return n >= 2 && n == 2 + kMemberRecordSize * GetUInt16(P.Data.data());
    case ptMemberJoined:
    case ptMemberLeft: return n == kMemberConferenceSize;
    case ptConferenceMembers:
      return n >= kConferenceMembersHeader && n == kConferenceMembersHeader + 4 * GetUInt16(P.Data.data() + 5);
    case ptKeepAlive: return n == 0;
    case ptConfiguration: return n == kConfigurationSize;
    case ptAudioStart: return n == kAudioStartSize;
    case ptVideoStart: return n == kVideoStartSize;
    case ptAudioStop:
    case ptVideoStop: return n == 0;
    case ptVideoFrame: return n >= 1;
    default: return true;
  }
}

}  // namespace

std::string StateText(int State) {
  switch (((State % 128) + 128) % 128) {
    case stDisconnected: return "Desconectado";
    case stConnecting: return "Conectandose ...";
    case stConnected: return "Conectado";
    case stConfiguring: return "Configurando ...";
    case stDisconnecting: return "Desconectandose ...";
    default: return "?";
  }
}

// ---- TConnectionMember ---------------------------------------------------------

TConnectionMember::TConnectionMember(TManejadorClienteMultimedia* Engine) { SetEngine(Engine); }

TConnectionMember::~TConnectionMember() = default;

void TConnectionMember::SetEngine(TManejadorClienteMultimedia* Engine) {
  if (Engine == FEngine) return;
  if (FEngine) FEngine->UnregisterMember(this).release();  // the caller owns it now
  if (Engine) Engine->RegisterMember(this);
}

bool TConnectionMember::IsLocal() const { return FEngine && Name == FEngine->UserName; }

void TConnectionMember::SetMute(bool Value) {
  if (Value == FMute) return;
  FMute = Value;
  OnMuteChange.Execute();
}

void TConnectionMember::SetVolume(int Value) {
  Value = std::min(Value, 100);
  if (Value == FVolume) return;
  FVolume = Value;
  OnVolumeChange.Execute();
}

void TConnectionMember::SetNoiseLevel(int Value) {
  Value = std::min(Value, 100);
  if (Value == FNoiseLevel) return;
  FNoiseLevel = Value;
  FNoiseThreshold8 = Value * 256 / 100;
  FNoiseThreshold16 = Value * 65536 / 100;
  OnNoiseLevelChange.Execute();
}

void TConnectionMember::HandleMedia(const TMMPacket& Packet) {
  if (Packet.PacketType < ptAudioStart || Packet.PacketType > ptVideoFrame) {
    if (FEngine) FEngine->ReportError(errUnknownMediaType);
    return;
  }
  if (Packet.PacketType == ptVideoStart) {
    std::memcpy(VideoFormat.data(), Packet.Data.data(), kBitmapInfoHeaderSize);
    VideoFrameRate = GetInt32(Packet.Data.data() + kBitmapInfoHeaderSize);
  }
  if (FEngine) FEngine->Media().MemberMedia(*this, Packet);
}

// ---- TConnection ----------------------------------------------------------------

TConnection::TConnection(TManejadorClienteMultimedia* Engine) { SetEngine(Engine); }

TConnection::~TConnection() {
  FDestroying = true;
  for (TConnectionMember* m : FMembers) {
    auto& list = m->FConferences;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TConnection::SetEngine(TManejadorClienteMultimedia* Engine) {
  if (Engine == FEngine) return;
  if (FEngine) FEngine->UnregisterConference(this).release();  // the caller owns it now
  if (Engine) Engine->RegisterConference(this);
}

void TConnection::SetId(int32_t Id) {
  if (Id == FId) return;
  FId = Id;
  if (FEngine && Id != 0 && FEngine->OnConnectionAdded) FEngine->OnConnectionAdded(FEngine, this);
}

int TConnection::AddMember(TConnectionMember* Member) {
  auto it = std::find(FMembers.begin(), FMembers.end(), Member);
  if (it != FMembers.end()) return static_cast<int>(it - FMembers.begin());
  FMembers.push_back(Member);
  Member->FConferences.push_back(this);
  if (OnMemberJoined) OnMemberJoined(this, Member);
  if (FEngine) FEngine->MemberJoined(Member, this);
  return MemberCount() - 1;
}

bool TConnection::RemoveMember(TConnectionMember* Member) {
  if (FEngine) FEngine->MemberLeft(Member, this);
  auto it = std::find(FMembers.begin(), FMembers.end(), Member);
  if (it == FMembers.end()) return false;
  FMembers.erase(it);
  auto& list = Member->FConferences;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (OnMemberLeft) OnMemberLeft(this, Member);
  if (FDestroying) return false;
  if (FMembers.empty() || (Member->IsLocal() && !(Member->Flags & mfKeepsConferences))) {
    End();
    return true;
  }
  return false;
}

int TConnection::IndexOfMember(int32_t MemberId) const {
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i]->MemberId == MemberId) return static_cast<int>(i);
  return -1;
}

bool TConnection::HasLocalMember() const { return FEngine && IndexOfMember(FEngine->OwnId()) != -1; }

void TConnection::End() {
  if (FEnded) return;
  FDestroying = true;
  while (!FMembers.empty()) RemoveMember(FMembers.front());
  FEnded = true;
  if (FEngine) {
    TManejadorClienteMultimedia* engine = FEngine;
    engine->FGoneConferences.push_back(engine->UnregisterConference(this));
    engine->ReleaseLater();
  }
}

// ---- TManejadorClienteMultimedia --------------------------------------------------

TManejadorClienteMultimedia::TManejadorClienteMultimedia(TMediaHandler* Media, TDeviceProbe* Devices)
    : FMedia(Media ? Media : &FNullMedia), FContext(std::make_unique<QObject>()) {
  if (!Devices) {
    FOwnDevices = std::make_unique<TSystemDevices>();
    Devices = FOwnDevices.get();
  }
  FDevices = Devices;
  FTransmitter.OnError = [this](TMMTransmitter*, int Code) { ReportError(Code); };
  FReceiver.OnError = [this](TMMReceiver*, int Code) { ReportError(Code); };
  FReceiver.OnPacket = [this](TMMReceiver*, const TMMPacket& P) { HandlePacket(P); };
  FReceiver.SetSocket(&FSocket);
  FSocket.OnConnect = [this](TSocketStream*) { SocketConnected(); };
  FSocket.OnDisconnect = [this](TSocketStream*) { SocketClosed(); };
  FSocket.OnError = [this](TSocketStream*, int Error) { SocketError(Error); };
  FSocket.OnRead = [this](TSocketStream*) {
    TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
    FReceiver.ReadSocket();
  };
  FSocket.OnWrite = [this](TSocketStream*) { FTransmitter.SetCanWrite(true); };
  FCloseTimer = new QTimer(FContext.get());
  FCloseTimer->setSingleShot(true);
  QObject::connect(FCloseTimer, &QTimer::timeout, FContext.get(), [this] {
    if (FState != stDisconnecting) return;
    FSocket.Close();
    SocketClosed();
  });
}

TManejadorClienteMultimedia::~TManejadorClienteMultimedia() {
  DisconnectAndWait(10000);
  FSocket.Close();
  OnStatus = nullptr;
  OnMemberRemoved = nullptr;
  OnConnectionRemoved = nullptr;
  OnMemberLeftConnection = nullptr;
  ClearConferences();
  ClearMembers();
  FGoneConferences.clear();
  FGoneMembers.clear();
  FContext.reset();
}

bool TManejadorClienteMultimedia::IsConnected() const { return FSocket.Active(); }

void TManejadorClienteMultimedia::SetConnected(bool Flag) {
  if (Flag == IsConnected()) return;
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  if (Flag) {
    if (FState == stConnecting) return;
    SetState(stConnecting);
    if (!FSocket.Open(Host, Port)) {
      ReportError(FSocket.LastError());
      SetState(stDisconnected);
    }
    return;
  }
  if (FState == stDisconnecting) return;
  SetState(stDisconnecting);
  Disconnect();
}

// The socket says goodbye; the state becomes 0 when the relay closes too, or
// after DisconnectTimeoutMs at the latest.
void TManejadorClienteMultimedia::Disconnect() {
  if (!FSocket.Connected()) {
    FSocket.Close();
    SocketClosed();
    return;
  }
  FSocket.Shutdown();
  FCloseTimer->start(DisconnectTimeoutMs);
}

void TManejadorClienteMultimedia::DisconnectAndWait(int Ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  SetConnected(false);
  if (FState == stDisconnected) return;
  QEventLoop loop;
  FWaits.push_back(&loop);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (FState == stDisconnected || elapsed >= Ms) break;
    timer.start(static_cast<int>(Ms - elapsed));
    loop.exec();
  }
  FWaits.erase(std::find(FWaits.begin(), FWaits.end(), &loop));
}

void TManejadorClienteMultimedia::SetState(uint8_t State) {
  if (State == FState) return;
  const uint8_t previous = FState;
  FState = State;
  if (State == stDisconnected) {
    FCloseTimer->stop();
    FMedia->StopSending();
    ClearConferences();
    ClearMembers();
    SetOwnId(0);
    for (QEventLoop* l : FWaits) l->quit();
  } else if (State == stConnected) {
    if (previous != stConfiguring) SendLogin();
  } else if (State == stDisconnecting) {
    FMedia->StopSending();
  }
  if (OnStatus) OnStatus(this, skState, 0);
}

void TManejadorClienteMultimedia::SetOwnId(int32_t Id) {
  if (Id == FOwnId) return;
  FOwnId = Id;
  if (OnStatus) OnStatus(this, skOwnId, Id);
}

void TManejadorClienteMultimedia::SocketConnected() {
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  FTransmitter.SetSocket(nullptr);
  FTransmitter.SetSocket(&FSocket);
  // Bytes left from an earlier connection are no part of this one.
  FReceiver.SetSocket(nullptr);
  FReceiver.SetSocket(&FSocket);
  SetState(stConnected);
}

void TManejadorClienteMultimedia::SocketClosed() {
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  FSocket.Close();
  SetState(stDisconnected);
}

void TManejadorClienteMultimedia::SocketError(int Error) {
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  ReportError(Error);
  // The socket layer has closed the connection already.
  FSocket.Close();
  SetState(stDisconnected);
}

int TManejadorClienteMultimedia::SendPacket(TMMPacket Packet) {
  Packet.MemberId = FOwnId;
  return FTransmitter.Send(Packet);
}

namespace {
bool Accepted(int Result) { return Result == srQueued || Result == srSent; }
}  // namespace

bool TManejadorClienteMultimedia::SendLogin() {
  TMMPacket p;
  p.PacketType = ptLogin;
  char d[kLoginSize];
  d[0] = static_cast<char>(Capabilities);
  PutShortString(d + 1, UserName, kMaxNameLength);
  PutShortString(d + 1 + kMaxNameLength + 1, Description, kMaxDescriptionLength);
  SetPacketData(p, d, kLoginSize);
  return Accepted(SendPacket(p));
}

bool TManejadorClienteMultimedia::SendJoin(int32_t ConferenceId, uint8_t Style) {
  TMMPacket p;
  p.PacketType = ptJoinConference;
  char d[kJoinSize] = {};
  PutInt32(d, ConferenceId);
  d[4] = static_cast<char>(Style);
  SetPacketData(p, d, kJoinSize);
  return Accepted(SendPacket(p));
}

bool TManejadorClienteMultimedia::SendLeave(int32_t ConferenceId) {
  TMMPacket p;
  p.PacketType = ptLeaveConference;
  char d[kLeaveSize];
  PutInt32(d, ConferenceId);
  SetPacketData(p, d, kLeaveSize);
  return Accepted(SendPacket(p));
}

bool TManejadorClienteMultimedia::JoinConference(int32_t ConferenceId, uint8_t Style) {
  TConnection* c = FindConference(ConferenceId);
  if (c && c->HasLocalMember()) return false;
  return SendJoin(ConferenceId, Style);
}

bool TManejadorClienteMultimedia::LeaveConference(int32_t ConferenceId) {
  if (!FindConference(ConferenceId)) return false;
  return SendLeave(ConferenceId);
}

bool TManejadorClienteMultimedia::LeaveConference(TConnection* Conference) {
  if (!Conference) return false;
  return SendLeave(Conference->Id());
}

void TManejadorClienteMultimedia::ReportError(int Code) {
  if (OnStatus) OnStatus(this, skError, Code);
}

void TManejadorClienteMultimedia::Log(const std::string& Text, bool Verbose) {
  if (Verbose) {
    if (OnVerboseLog) OnVerboseLog(this, Text);
  } else if (OnLog) {
    OnLog(this, Text);
  }
}

bool TManejadorClienteMultimedia::HasAudioInput() { return FDevices->HasAudioInput(); }
bool TManejadorClienteMultimedia::HasAudioOutput() { return FDevices->HasAudioOutput(); }
bool TManejadorClienteMultimedia::HasCaptureDriver() { return FDevices->HasCaptureDriver(); }

// ---- Registries ----------------------------------------------------------------------

TConnection* TManejadorClienteMultimedia::NewConference() { return new TConnection(this); }

void TManejadorClienteMultimedia::RegisterConference(TConnection* Conference) {
  for (const auto& c : FConferences)
    if (c.get() == Conference) return;
  FConferences.emplace_back(Conference);
  Conference->FEngine = this;
}

std::unique_ptr<TConnection> TManejadorClienteMultimedia::UnregisterConference(TConnection* Conference) {
  auto it = std::find_if(FConferences.begin(), FConferences.end(),
                         [&](const std::unique_ptr<TConnection>& c) { return c.get() == Conference; });
  if (it == FConferences.end()) return nullptr;
  std::unique_ptr<TConnection> owned = std::move(*it);
  FConferences.erase(it);
  Conference->FEngine = nullptr;
  if (OnConnectionRemoved) OnConnectionRemoved(this, Conference);
  return owned;
}

int TManejadorClienteMultimedia::IndexOfConference(int32_t Id) const {
  for (size_t i = 0; i < FConferences.size(); ++i)
    if (FConferences[i]->Id() == Id) return static_cast<int>(i);
  return -1;
}

TConnection* TManejadorClienteMultimedia::FindConference(int32_t Id) const {
  const int i = IndexOfConference(Id);
  return i < 0 ? nullptr : FConferences[static_cast<size_t>(i)].get();
}

void TManejadorClienteMultimedia::ClearConferences() {
  while (!FConferences.empty()) FConferences.back()->End();
}

void TManejadorClienteMultimedia::RegisterMember(TConnectionMember* Member) {
  for (const auto& m : FMembers)
    if (m.get() == Member) return;
  FMembers.emplace_back(Member);
  Member->FEngine = this;
  if (OnMemberAdded) OnMemberAdded(this, Member);
}

std::unique_ptr<TConnectionMember> TManejadorClienteMultimedia::UnregisterMember(TConnectionMember* Member) {
  auto it = std::find_if(FMembers.begin(), FMembers.end(),
                         [&](const std::unique_ptr<TConnectionMember>& m) { return m.get() == Member; });
  if (it == FMembers.end()) return nullptr;
  std::unique_ptr<TConnectionMember> owned = std::move(*it);
  FMembers.erase(it);
  Member->FEngine = nullptr;
  Member->MemberId = 0;
  return owned;
}

int TManejadorClienteMultimedia::IndexOfMember(int32_t Id) const {
  for (size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i]->MemberId == Id) return static_cast<int>(i);
  return -1;
}

TConnectionMember* TManejadorClienteMultimedia::FindMember(int32_t Id) const {
  const int i = IndexOfMember(Id);
  return i < 0 ? nullptr : FMembers[static_cast<size_t>(i)].get();
}

void TManejadorClienteMultimedia::ClearMembers() {
  while (!FMembers.empty()) FreeMember(FMembers.back().get());
}

void TManejadorClienteMultimedia::FreeMember(TConnectionMember* Member) {
  FMedia->StopAudio(*Member);
  if (OnMemberRemoved) OnMemberRemoved(this, Member);
  std::unique_ptr<TConnectionMember> owned = UnregisterMember(Member);
  // Without an engine the member is not local here: a conference ends only when empty.
  while (!Member->FConferences.empty()) Member->FConferences.back()->RemoveMember(Member);
  if (owned) FGoneMembers.push_back(std::move(owned));
  ReleaseLater();
}

void TManejadorClienteMultimedia::MemberJoined(TConnectionMember* Member, TConnection* Conference) {
  if (OnMemberJoinedConnection) OnMemberJoinedConnection(this, Member, Conference);
  FMedia->Announce(*Member, *Conference);
}

void TManejadorClienteMultimedia::MemberLeft(TConnectionMember* Member, TConnection* Conference) {
  if (OnMemberLeftConnection) OnMemberLeftConnection(this, Member, Conference);
}

void TManejadorClienteMultimedia::ReleaseLater() {
  if (FCallDepth > 0 || (FGoneConferences.empty() && FGoneMembers.empty())) return;
  QTimer::singleShot(0, FContext.get(), [this] { ReleaseGone(); });
}

void TManejadorClienteMultimedia::ReleaseGone() {
  if (FCallDepth > 0 || !FWaits.empty()) return;  // the outermost call releases them
  FGoneConferences.clear();
  FGoneMembers.clear();
}

// ---- Received packets -----------------------------------------------------------------

void TManejadorClienteMultimedia::MemberRecord(const char* Record, bool& Local) {
  const TMemberRecord r = TMemberRecord::Read(Record);
  TConnectionMember* m = FindMember(r.MemberId);
  const bool known = m != nullptr;
  std::unique_ptr<TConnectionMember> fresh;
  if (!known) {
    fresh = std::make_unique<TConnectionMember>();
    m = fresh.get();
  }
  m->MemberId = r.MemberId;
  m->Flags = r.Flags;
  m->Name = r.Name;
  m->Description = r.Description;
  if (fresh) fresh.release()->SetEngine(this);  // the engine owns it from here
  if (m->IsLocal()) {
    Local = true;
    SetOwnId(m->MemberId);
  }
}

TConnectionMember* TManejadorClienteMultimedia::KnownMember(int32_t Id) {
  TConnectionMember* m = FindMember(Id);
  if (!m) ReportError(errUnknownMember);
  return m;
}

TConnection* TManejadorClienteMultimedia::ConferenceFor(int32_t Id, uint8_t Style) {
  if (TConnection* c = FindConference(Id)) return c;
  TConnection* c = NewConference();
  c->Style = Style;
  c->SetId(Id);  // OnConnectionAdded
  return c;
}

void TManejadorClienteMultimedia::HandlePacket(const TMMPacket& Packet) {
  TCallScope scope(FCallDepth, [this] { ReleaseLater(); });
  if (!LengthFits(Packet)) {
    ReportError(errDamagedFrame);
    return;
  }
  const char* d = Packet.Data.data();
  switch (Packet.PacketType) {
    case ptAnswer: {
      if (OnStatus) OnStatus(this, skAnswer, GetUInt16(d + 3));
      if (GetInt16(d) == ptLogin) DisconnectAndWait(10000);
      break;
    }
    case ptMember: {
      bool local = false;
      MemberRecord(d, local);
      break;
    }
    case ptMemberGone: {
      TConnectionMember* m = KnownMember(GetInt32(d));
      if (!m) break;
      if (m->IsLocal()) SetOwnId(0);
      FreeMember(m);
      break;
    }
    case ptMemberList: {
      const int n = GetUInt16(d);
      bool local = false;
      for (int i = 0; i < n; ++i) MemberRecord(d + 2 + i * kMemberRecordSize, local);
      if (!local) SetOwnId(0);
      break;
    }
    case ptMemberJoined: {
      if (TConnectionMember* m = KnownMember(GetInt32(d + 5)))
        ConferenceFor(GetInt32(d), static_cast<uint8_t>(d[4]))->AddMember(m);
      break;
    }
    case ptMemberLeft: {
      TConnectionMember* m = KnownMember(GetInt32(d + 5));
      if (!m) break;
      TConnection* c = FindConference(GetInt32(d));
      if (!c) {
        ReportError(errUnknownConference);
        break;
      }
      c->RemoveMember(m);
      break;
    }
    case ptConferenceMembers:
      ConferenceMembers(Packet);
      break;
    case ptKeepAlive:
      SendPacket(BuildAnswerPacket(ptKeepAlive, 1, 0));
      break;
    case ptConfiguration:
      Configure(Packet);
      break;
    default:
      if (TConnectionMember* m = KnownMember(Packet.MemberId)) m->HandleMedia(Packet);
      break;
  }
}

void TManejadorClienteMultimedia::ConferenceMembers(const TMMPacket& Packet) {
  const char* d = Packet.Data.data();
  const int32_t id = GetInt32(d);
  const int n = GetUInt16(d + 5);
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = GetInt32(d + kConferenceMembersHeader + 4 * i);
  TConnection* c = FindConference(id);
  if (!c && n != 0) c = ConferenceFor(id, static_cast<uint8_t>(d[4]));
  if (!c) return;
  for (int32_t memberId : ids) {
    if (TConnectionMember* m = KnownMember(memberId)) c->AddMember(m);
    if (c->Ended()) return;
  }
  // Members not listed leave, in list order, until the conference ends.
  for (int i = 0; i < c->MemberCount();) {
    TConnectionMember* m = c->Members(i);
    if (std::find(ids.begin(), ids.end(), m->MemberId) != ids.end()) {
      ++i;
      continue;
    }
    if (c->RemoveMember(m) || c->Ended()) return;
  }
}

void TManejadorClienteMultimedia::Configure(const TMMPacket& Packet) {
  SetState(stConfiguring);
  FConfiguration = TConfigurationPacket::Read(Packet.Data.data());
  FTransmitter.QueueLimit = FConfiguration.QueueLimit;
  FMedia->ConfigureAudio(FConfiguration);
  FMedia->OpenCodec(FConfiguration);
  SetState(stConnected);
}

}  // namespace pellan

#include "pellan/MediaEngine.h"

#include <algorithm>
#include <cstring>

#include "pellan/AudioMix.h"

namespace pellan {

namespace {
const std::deque<std::string> kNoChunks;

bool SamePlayFormat(const TAudioFormatRecord& A, const TAudioFormatRecord& B) {
  return A.FormatTag() == B.FormatTag() && A.Channels() == B.Channels() && A.SamplesPerSec() == B.SamplesPerSec() &&
         A.BitsPerSample() == B.BitsPerSample();
}
}  // namespace

TMediaEngine::TMediaEngine(TAudioRecorder& Recorder, TAudioPlayer& Player) : FRecorder(Recorder), FPlayer(Player) {
  FRecorder.OnBufferFull = [this](const char* Data, int Size) { AudioCaptured(Data, Size); };
  FPlayer.OnNeedData = [this] { NeedData(); };
}

TMediaEngine::~TMediaEngine() {
  SetCapture(nullptr);
  FRecorder.Close();
  FPlayer.Close();
  FRecorder.OnBufferFull = nullptr;
  FPlayer.OnNeedData = nullptr;
}

void TMediaEngine::SetCapture(TVideoCapture* Capture) {
  if (Capture == FCapture) return;
  if (FCapture) {
    StopVideoSending();
    FCapture->OnFrame = nullptr;
  }
  FCapture = Capture;
  if (FCapture)
    FCapture->OnFrame = [this](const uint8_t* Frame, size_t Size, bool Key) { VideoFrameCaptured(Frame, Size, Key); };
}

void TMediaEngine::Log(const std::string& Text, bool Verbose) {
  if (FEngine) FEngine->Log(Text, Verbose);
}

int TMediaEngine::Send(int16_t Type, std::string Data, int32_t Sequence) {
  if (!FEngine) return srNotConnected;
  TMMPacket p;
  p.PacketType = Type;
  p.Sequence = Sequence;
  p.DataLength = static_cast<int32_t>(Data.size());
  p.Data = std::move(Data);
  return FEngine->SendPacket(std::move(p));
}

bool TMediaEngine::IsSendResultOk(int Result) const { return Result == srQueued || Result == srSent; }

// ---- TMediaHandler ---------------------------------------------------------------------

void TMediaEngine::MemberMedia(TConnectionMember& Member, const TMMPacket& Packet) {
  const char* d = Packet.Data.data();
  switch (Packet.PacketType) {
    case ptAudioStart: {
      TAudioFormatRecord compressed, pcm;
      std::memcpy(compressed.Bytes.data(), d, kAudioFormatSize);
      std::memcpy(pcm.Bytes.data(), d + kAudioFormatSize, kAudioFormatSize);
      StartAudio(Member, compressed, pcm);
      break;
    }
    case ptAudioStop:
      StopMemberAudio(Member);
      break;
    case ptAudioBlock:
      AudioBlock(Member, d, Packet.DataLength, Packet.Sequence);
      break;
    case ptVideoStart:  // the member already holds the format and rate
      Member.OnVideoStart.Execute();
      break;
    case ptVideoStop:
      Member.OnVideoStop.Execute();
      break;
    case ptVideoFrame:
      if (Packet.DataLength < 1) break;
      Member.FrameData = std::string_view(d + 1, static_cast<size_t>(Packet.DataLength - 1));
      Member.FrameSequence = Packet.Sequence;
      Member.FrameKey = d[0] != 0;
      Member.OnVideoFrame.Execute();
      Member.FrameData = {};
      break;
    default:
      break;
  }
}

void TMediaEngine::StopAudio(TConnectionMember& Member) {
  StopMemberAudio(Member);
  FMembers.erase(&Member);  // the member goes
}

void TMediaEngine::StopSending() {
  StopVideoSending();
  StopAudioSending();
}

void TMediaEngine::Announce(TConnectionMember& Member, TConnection&) {
  if (Member.IsLocal()) return;
  if (FAudioSending) {
    SendAudioStop();
    SendAudioStart();
  }
  if (FVideoSending) {
    SendVideoStop();
    SendVideoStart();
  }
}

// ---- Local audio -------------------------------------------------------------------------

void TMediaEngine::ConfigureAudio(const TConfigurationPacket& Config) {
  FConfig = Config;
  if (!FEngine || !FEngine->HasAudioInput() || FAudioSending) return;
  // A relay that sets up no audio sends both formats empty: there is nothing
  // to send, and nothing wrong to report.
  if (Config.PcmFormat.FormatTag() == 0 && Config.WireFormat.FormatTag() == 0) return;
  FRecorder.BufferSize = Config.CaptureBufferSize;
  FRecorder.BufferCount = Config.CaptureBufferCount;
  FConverter.InputFormat = Config.PcmFormat;
  FConverter.OutputFormat = Config.WireFormat;
  FAudioConfigured = true;
  if (FEngine->OnAudioConfigured) FEngine->OnAudioConfigured(FEngine);
}

void TMediaEngine::StartAudioSending() {
  if (FAudioSending || !FAudioConfigured) return;
  // Codec and recorder are opened before packet 100, so a refused format sends nothing.
  FConverter.InputBufferSize = FRecorder.BufferSize;
  std::string error;
  if (!FConverter.Open(error)) {
    Log(error);
    return;
  }
  if (!FRecorder.Open(FConverter.InputFormat, error)) {
    FConverter.Close();
    Log(error);
    return;
  }
  FAudioSending = true;
  FAudioBlockNumber = 0;
  FLoggedRemainder = false;
  SendAudioStart();
}

void TMediaEngine::StopAudioSending() {
  if (!FAudioSending) return;
  FAudioSending = false;
  FRecorder.Close();
  FConverter.Close();
  SendAudioStop();
}

void TMediaEngine::SetAudioSending(bool Flag) {
  if (Flag) StartAudioSending();
  else StopAudioSending();
}

int TMediaEngine::SendAudioStart() {
  std::string data(FConverter.OutputFormat.Bytes.begin(), FConverter.OutputFormat.Bytes.end());
  data.append(FConverter.InputFormat.Bytes.begin(), FConverter.InputFormat.Bytes.end());
  return Send(ptAudioStart, std::move(data));
}

int TMediaEngine::SendAudioStop() { return Send(ptAudioStop, std::string()); }

void TMediaEngine::AudioCaptured(const char* Data, int Size) {
  if (!FConverter.IsOpen() || Size <= 0) return;
  const size_t used = FConverter.Convert(std::string_view(Data, static_cast<size_t>(Size)), FCoded);
  if (used != static_cast<size_t>(Size) && !FLoggedRemainder) {
    FLoggedRemainder = true;
    Log("Error: el buffer de captura de " + std::to_string(Size) + " bytes deja " +
        std::to_string(static_cast<size_t>(Size) - used) + " bytes fuera de los bloques de " +
        std::to_string(FConverter.InputBlockBytes()) + " bytes del codec");
  }
  if (FCoded.empty()) return;
  ++FAudioBlockNumber;
  Send(ptAudioBlock, FCoded, FAudioBlockNumber);
}

// ---- Remote audio ------------------------------------------------------------------------

TMediaEngine::TMemberAudio& TMediaEngine::AudioOf(TConnectionMember& Member) {
  auto& slot = FMembers[&Member];
  if (!slot) slot = std::make_unique<TMemberAudio>();
  return *slot;
}

const std::deque<std::string>& TMediaEngine::Chunks(const TConnectionMember& Member) const {
  const auto it = FMembers.find(&Member);
  return it == FMembers.end() ? kNoChunks : it->second->Chunks;
}

void TMediaEngine::StartAudio(TConnectionMember& Member, const TAudioFormatRecord& Compressed,
                              const TAudioFormatRecord& Pcm) {
  if (Member.AudioStarted) StopMemberAudio(Member);
  TMemberAudio& a = AudioOf(Member);
  // Formats from another member: checked, and the conversion tried, before it is started.
  a.Decoder.InputFormat = Compressed;
  a.Decoder.OutputFormat = Pcm;
  std::string error;
  if (!a.Decoder.Open(error)) {
    Log(error + " (miembro #" + std::to_string(Member.MemberId) + ")");
    return;
  }
  a.Decoder.Close();
  Member.AudioStarted = true;
  Member.LastAudioSequence = 0;
  Member.AudioPlaying = true;
  a.Chunks.clear();
  Member.OnAudioState.Execute();
  AddPlayingMember(Member);
}

void TMediaEngine::StopMemberAudio(TConnectionMember& Member) {
  if (!Member.AudioStarted) return;
  RemovePlayingMember(Member);
  TMemberAudio& a = AudioOf(Member);
  a.Decoder.Close();
  Member.AudioStarted = false;
  Member.AudioPlaying = false;
  a.Chunks.clear();
  Member.OnAudioState.Execute();
}

void TMediaEngine::AudioBlock(TConnectionMember& Member, const char* Data, int Length, int32_t Sequence) {
  if (!Member.AudioPlaying) return;
  if (std::string gap = AudioSequenceGap(Member.MemberId, Member.LastAudioSequence, Sequence); !gap.empty())
    Log(gap, true);
  TMemberAudio& a = AudioOf(Member);
  if (!a.Decoder.IsOpen()) {
    a.Decoder.InputBufferSize = Length;
    std::string error;
    if (!a.Decoder.Open(error)) {
      Log(error);
      return;
    }
  } else if (Length != a.Decoder.InputBufferSize) {
    Log("Error en audio play miembro #" + std::to_string(Member.MemberId) + ". Longitud diferente");
    return;
  }
  std::string pcm;
  a.Decoder.Convert(std::string_view(Data, static_cast<size_t>(Length)), pcm);
  if (pcm.empty()) return;
  QueueChunk(a.Chunks, std::move(pcm), Member.Mute(), FPlayer.BufferCount);
}

bool TMediaEngine::AddPlayingMember(TConnectionMember& Member) {
  const TAudioFormatRecord& pcm = AudioOf(Member).Decoder.OutputFormat;
  if (FPlaying.empty()) {
    FPlaying.push_back(&Member);
    if (FPlayer.IsOpen()) FPlayer.Close();
    FPlayer.BufferCount = FConfig.PlaybackBufferCount;
    FPlayerFormat = pcm;
    std::string error;
    if (!FPlayer.Open(pcm, error)) {
      FPlaying.clear();
      Log(error);
      return false;
    }
    return true;
  }
  if (!SamePlayFormat(pcm, FPlayerFormat)) return false;
  if (std::find(FPlaying.begin(), FPlaying.end(), &Member) == FPlaying.end()) FPlaying.push_back(&Member);
  return true;
}

void TMediaEngine::RemovePlayingMember(TConnectionMember& Member) {
  const auto it = std::find(FPlaying.begin(), FPlaying.end(), &Member);
  if (it == FPlaying.end()) return;
  FPlaying.erase(it);
  if (FPlaying.empty()) FPlayer.Close();
}

std::string TMediaEngine::MixAudio() {
  const int bits = FPlayerFormat.BitsPerSample();
  std::vector<TMixSource> sources;
  for (TConnectionMember* m : FPlaying) {
    if (m->IsLocal()) continue;
    const int threshold = bits == 8 ? m->NoiseThreshold8() : bits == 16 ? m->NoiseThreshold16() : 0;
    sources.push_back({&AudioOf(*m).Chunks, m->Volume(), threshold});
  }
  return pellan::MixAudio(sources, bits);
}

void TMediaEngine::NeedData() {
  while (FPlayer.IsOpen() && FPlayer.FreeBuffers() > 0) {
    std::string block = MixAudio();
    if (block.empty()) {
      // Nobody speaks: the player plays a period of silence of its own.
      if (FPlayer.QueuedBuffers() == 0) FPlayer.PadSilence();
      return;
    }
    FPlayer.Write(std::move(block));
  }
}

// ---- Local video ----------------------------------------------------------------------------

void TMediaEngine::OpenCodec(const TConfigurationPacket& Config) {
  FConfig = Config;
  if (!FEngine || !FEngine->HasCaptureDriver()) return;
  uint32_t handler = 0;
  std::memcpy(&handler, Config.CodecHandler.data(), 4);
  FHandler = handler;
  std::string error;
  if (!FCompressor.Open(FHandler, Config.FrameWidth, Config.FrameHeight, Config.Quality, error)) {
    FCodecValid = false;
    FCodecOpen = false;
    Log(error);
    return;
  }
  FCodecValid = true;
  FCodecOpen = true;
  if (FEngine->OnVideoConfigured) FEngine->OnVideoConfigured(FEngine);
}

void TMediaEngine::SetCodecHandler(uint32_t Handler) {
  std::memcpy(FConfig.CodecHandler.data(), &Handler, 4);
  FHandler = Handler;
  FCodecOpen = false;
}

bool TMediaEngine::StartVideoSending() {
  if (!FCodecOpen) OpenCodec(FConfig);
  if (FVideoSending || !CaptureReady() || !FCodecOpen) return false;
  const int w = FConfig.FrameWidth, h = FConfig.FrameHeight;
  std::string error;
  if (!FCapture->SetFormat(w, h, error)) {
    Log(error + " (" + std::to_string(w) + "x" + std::to_string(h) + " RGB 24)");
    return false;
  }
  FVideoFrameNumber = 0;
  FCaptureFormat = TBitmapInfoHeader{};
  FCaptureFormat.Width = w;
  FCaptureFormat.Height = h;
  FCaptureFormat.BitCount = 24;
  FVideoSending = true;
  FCompressedFormat = FCompressor.OutputFormat();
  FCaptureFrameRate = FCapture->FrameRate;
  const bool ok = IsSendResultOk(SendVideoStart());
  if (!FCapture->StartStreaming(error)) Log(error);
  return ok;
}

bool TMediaEngine::StopVideoSending() {
  if (!FVideoSending) return false;
  FVideoSending = false;
  if (FCapture) FCapture->StopStreaming();
  const bool ok = IsSendResultOk(SendVideoStop());
  FCompressor.Close();
  FCodecOpen = false;
  FCaptureFormat = TBitmapInfoHeader{};
  if (FEngine && FEngine->OnVideoStopped) FEngine->OnVideoStopped(FEngine);
  return ok;
}

int TMediaEngine::SendVideoStart() {
  if (!FVideoSending) return srDropped;
  std::string data(kVideoStartSize, '\0');
  FCompressedFormat.Write(data.data());
  PutInt32(data.data() + kBitmapInfoHeaderSize, FCaptureFrameRate);
  return Send(ptVideoStart, std::move(data));
}

int TMediaEngine::SendVideoStop() { return Send(ptVideoStop, std::string()); }

void TMediaEngine::VideoFrameCaptured(const uint8_t* Frame, size_t Size, bool Key) {
  if (!FVideoSending) return;
  if (OnPreview && FCapture && FCapture->Preview) OnPreview(Frame, Size);
  ++FVideoFrameNumber;
  bool keyOut = Key;
  if (!FCompressor.Compress(Frame, Size, FFrameOut, keyOut)) return;
  std::string data;
  data.reserve(FFrameOut.size() + 1);
  data.push_back(keyOut ? '\x01' : '\x00');
  data += FFrameOut;
  Send(ptVideoFrame, std::move(data), FVideoFrameNumber);
}

void TMediaEngine::OpenCamera() {
  if (!FCapture || !FEngine) return;
  if (!FVideoSending) FCapture->FrameRate = FConfig.FrameRate;
  std::string error;
  if (!FCapture->DriverOpen()) {
    const int index = FEngine->CameraIndex;
    if (index >= 0 && !FCapture->OpenDriver(index, error))
      Log("No pudo inicializarse la c\xE1mara de video #" + std::to_string(index));
    for (int i = 0; i < kCameraIndexes && !FCapture->DriverOpen(); ++i) FCapture->OpenDriver(i, error);
  }
  if (FCapture->DriverOpen()) {
    FCapture->Preview = true;
    StartVideoSending();
  } else {
    Log("No pudo inicializarse ninguna c\xE1mara de video");
  }
}

}  // namespace pellan

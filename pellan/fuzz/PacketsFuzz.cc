// libFuzzer entry: what the relay sends, after framing. The bytes go through
// the frame receiver whole and in pieces (the low bits of the first byte set
// their size): both must give the same packets. Each packet then reaches the
// client engine as the relay's would, with the media engine behind it
// (decoding other members' audio and video) over stand-in devices.
//
// With the first byte's high bit set the rest is a list of packets to frame
// first (type 2 bytes, member 4, length 2, data), so that the fuzzer reaches
// past the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pellan/MediaDevices.h"
#include "pellan/MediaEngine.h"
#include "pellan/MultimediaCliente.h"
#include "pellan/MultimediaComun.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

class TNoDevices : public pellan::TDeviceProbe {
 public:
  bool HasAudioInput() override { return false; }
  bool HasAudioOutput() override { return true; }
  bool HasCaptureDriver() override { return false; }
};

std::vector<pellan::TMMPacket> Receive(std::string_view bytes, std::size_t chunk) {
  std::vector<pellan::TMMPacket> out;
  pellan::TMMReceiver receiver;
  receiver.OnPacket = [&](pellan::TMMReceiver*, const pellan::TMMPacket& p) { out.push_back(p); };
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < chunk ? bytes.size() : chunk;
    receiver.Feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

std::string Framed(std::string_view in) {
  std::string out;
  while (in.size() >= 8) {
    pellan::TMMPacket p;
    std::int16_t type;
    std::uint16_t length;
    std::memcpy(&type, in.data(), 2);
    std::memcpy(&p.MemberId, in.data() + 2, 4);
    std::memcpy(&length, in.data() + 6, 2);
    in.remove_prefix(8);
    p.PacketType = type;
    const std::size_t n = length < in.size() ? length : in.size();
    pellan::SetPacketData(p, in.data(), static_cast<std::int32_t>(n));
    in.remove_prefix(n);
    pellan::AppendFrame(p, out);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::testing::EnsureApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + (data[0] & 0x7f);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string framed = (data[0] & 0x80) ? Framed(rest) : std::string(rest);
  const std::vector<pellan::TMMPacket> whole = Receive(framed, framed.size() + 1);
  const std::vector<pellan::TMMPacket> pieces = Receive(framed, chunk);
  if (whole.size() != pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (pellan::BuildFrame(whole[i]) != pellan::BuildFrame(pieces[i])) std::abort();

  TNoDevices devices;
  pellan::TToneRecorder recorder("");
  pellan::TRecordingPlayer player;
  pellan::TMediaEngine media(recorder, player);
  pellan::TManejadorClienteMultimedia engine(&media, &devices);
  media.SetEngine(&engine);
  engine.DisconnectTimeoutMs = 0;
  for (const pellan::TMMPacket& p : whole) {
    engine.HandlePacket(p);
    player.Tick();
  }
  return 0;
}

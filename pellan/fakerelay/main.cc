// pellan-fake-relay: a stand-in relay server on 127.0.0.1.
//
//   pellan-fake-relay --port PORT [--script FILE] [--audio pcm|gsm]
//
// Without a script it relays: clients log in, join conferences and meet.
// With --audio the configuration sent after a login sets up audio at 8000 Hz,
// 16-bit mono, sent as PCM or as GSM 6.10 (buffers of 1280 bytes); without it
// the configuration is all zero and nobody sends audio.
// With a script it plays the script to the first client that connects; each
// line is one step ("#" starts a comment):
//   frame TYPE ID SEQ HEX   a frame (HEX: the data as hexadecimal, "-" for none)
//   raw HEX                 bytes as they stand (damaged frames, garbage)
//   wait N                  until the client has sent N frames
//   close                   close the connection
// The first output line is "pellan-fake-relay listening on 127.0.0.1:<port>";
// then one line per frame received, and for a login the user name and the
// description it carries. SIGINT or SIGTERM stops it.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pellan/MediaCodecs.h"
#include "pellan/fakerelay/FakeRelay.h"

namespace {

std::string FromHex(const std::string& Text) {
  std::string out;
  if (Text == "-") return out;
  for (size_t i = 0; i + 1 < Text.size(); i += 2) out += static_cast<char>(std::stoi(Text.substr(i, 2), nullptr, 16));
  return out;
}

bool Play(pellan::TFakeRelay& Relay, const std::string& File) {
  std::ifstream in(File);
  if (!in) return false;
  Relay.WaitClients(1, 24 * 3600 * 1000);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string step;
    if (!(words >> step) || step[0] == '#') continue;
    if (step == "frame") {
      int type = 0, id = 0, seq = 0;
      std::string hex = "-";
      words >> type >> id >> seq >> hex;
      pellan::TMMPacket p;
      p.PacketType = static_cast<int16_t>(type);
      p.MemberId = id;
      p.Sequence = seq;
      const std::string data = FromHex(hex);
      pellan::SetPacketData(p, data.data(), static_cast<int32_t>(data.size()));
      Relay.SendPacket(p, 0);
    } else if (step == "raw") {
      std::string hex;
      words >> hex;
      Relay.SendRaw(FromHex(hex), 0);
    } else if (step == "wait") {
      int n = 0;
      words >> n;
      Relay.WaitFrames(0, n, 24 * 3600 * 1000);
    } else if (step == "close") {
      Relay.Close(0);
    } else {
      std::fprintf(stderr, "pellan-fake-relay: unknown step \"%s\"\n", step.c_str());
    }
  }
  return true;
}

// A short string of the packet data: a length byte and up to Max characters.
std::string ShortString(const std::string& Data, size_t At, size_t Max) {
  if (At >= Data.size()) return std::string();
  const size_t n = std::min<size_t>(static_cast<unsigned char>(Data[At]), Max);
  return Data.substr(At + 1, std::min(n, Data.size() - At - 1));
}

pellan::TConfigurationPacket AudioConfiguration(bool Gsm) {
  pellan::TConfigurationPacket c;
  c.CaptureBufferSize = 1280;
  c.PcmFormat = pellan::PcmFormat(1, 8000, 16);
  c.CaptureBufferCount = 2;
  c.WireFormat = Gsm ? pellan::Gsm610Format() : c.PcmFormat;
  c.PlaybackBufferCount = 4;
  c.QueueLimit = 20;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  std::string script, audio;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--script") == 0) script = argv[i + 1];
    else if (std::strcmp(argv[i], "--audio") == 0) audio = argv[i + 1];
    else port = -1, i = argc;
  }
  if (port < 0 || port > 65535 || argc % 2 == 0 || (!audio.empty() && audio != "pcm" && audio != "gsm")) {
    std::fprintf(stderr, "usage: %s --port PORT [--script FILE] [--audio pcm|gsm]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pellan::TFakeRelay relay;
  if (!audio.empty()) relay.SetConfiguration(AudioConfiguration(audio == "gsm"));
  try {
    port = relay.Start(static_cast<uint16_t>(port),
                       script.empty() ? pellan::TFakeRelay::TMode::Relay : pellan::TFakeRelay::TMode::Script);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellan-fake-relay: %s\n", e.what());
    return 1;
  }
  std::printf("pellan-fake-relay listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  std::thread logger([&relay] {
    for (int client = 0;; ++client) {
      if (!relay.WaitClients(client + 1, 24 * 3600 * 1000)) return;
      std::thread([&relay, client] {
        for (int n = 1; relay.WaitFrames(client, n, 24 * 3600 * 1000); ++n) {
          const auto frames = relay.Frames(client);
          const auto& f = frames[static_cast<size_t>(n - 1)];
          std::printf("client %d: frame type %d id %d sequence %d, %d bytes\n", client, f.PacketType, f.MemberId,
                      f.Sequence, f.DataLength);
          if (f.PacketType == pellan::ptLogin)
            std::printf("client %d: login \"%s\" \"%s\"\n", client,
                        ShortString(f.Data, 1, pellan::kMaxNameLength).c_str(),
                        ShortString(f.Data, 2 + pellan::kMaxNameLength, pellan::kMaxDescriptionLength).c_str());
          std::fflush(stdout);
        }
      }).detach();
    }
  });
  logger.detach();
  if (!script.empty()) {
    std::thread([&relay, script] {
      if (!Play(relay, script)) std::fprintf(stderr, "pellan-fake-relay: cannot read %s\n", script.c_str());
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  std::_Exit(0);
}

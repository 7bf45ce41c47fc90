// What the conference engine asks of the audio and video machinery and of the
// machine's devices. The null implementations stand where no media is built:
// they accept every call and do nothing.
#pragma once

#include <string>

#include "pellan/MultimediaComun.h"

namespace pellan {

class TConnection;
class TConnectionMember;

class TMediaHandler {
 public:
  virtual ~TMediaHandler() = default;
  // A remote member's media packet (types 100 to 105), its length checked.
  virtual void MemberMedia(TConnectionMember& Member, const TMMPacket& Packet) = 0;
  // The member goes: its audio stops.
  virtual void StopAudio(TConnectionMember& Member) = 0;
  // Packet 106's settings.
  virtual void ConfigureAudio(const TConfigurationPacket& Config) = 0;
  virtual void OpenCodec(const TConfigurationPacket& Config) = 0;
  virtual void StopSending() = 0;
  // Re-announces the local member's running media to a newcomer of Conference.
  virtual void Announce(TConnectionMember& Member, TConnection& Conference) = 0;
};

class TNullMedia : public TMediaHandler {
 public:
  void MemberMedia(TConnectionMember&, const TMMPacket&) override {}
  void StopAudio(TConnectionMember&) override {}
  void ConfigureAudio(const TConfigurationPacket&) override {}
  void OpenCodec(const TConfigurationPacket&) override {}
  void StopSending() override {}
  void Announce(TConnectionMember&, TConnection&) override {}
};

class TDeviceProbe {
 public:
  virtual ~TDeviceProbe() = default;
  virtual bool HasAudioInput() = 0;
  virtual bool HasAudioOutput() = 0;
  virtual bool HasCaptureDriver() = 0;
};

// ALSA PCM devices under DevFolder/snd (pcmC*D*c for capture, pcmC*D*p for
// playback) and a V4L2 device DevFolder/video0 that describes itself as a
// capture device.
class TSystemDevices : public TDeviceProbe {
 public:
  explicit TSystemDevices(std::string DevFolder = "/dev") : FDev(std::move(DevFolder)) {}
  bool HasAudioInput() override;
  bool HasAudioOutput() override;
  bool HasCaptureDriver() override;

 private:
  bool HasPcm(char Direction);
  std::string FDev;
};

}  // namespace pellan

// Test support: a scripted connection for the frame sender and receiver, and
// helpers to build frames.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "pellan/MultimediaComun.h"

namespace pellan::testing {

// A connection whose sends follow a script: each step takes at most Accept
// bytes (-1: all) or fails with Error. Without steps left it takes all.
class TFakeSocket : public TSocketConnection {
 public:
  struct Step {
    long Accept = -1;
    int Error = 0;
  };
  bool IsConnected = true;
  std::deque<Step> Script;
  std::string Wire;      // every byte taken, in order
  std::string Incoming;  // handed out by ReceiveAll
  int SendCalls = 0;
  // Runs once, inside the next SendBuf, before it takes anything.
  std::function<void()> DuringSend;

  bool Connected() const override { return IsConnected; }
  TSendResult SendBuf(std::string_view Bytes) override;
  void ReceiveAll(std::string& Out) override {
    Out += Incoming;
    Incoming.clear();
  }
};

TMMPacket MakePacket(int16_t Type, std::string_view Data, int32_t MemberId = 0, int32_t Sequence = 0);
// A program started by a test with its standard output on a pipe (fork and
// exec, which the thread sanitizer follows).
class TChildProcess {
 public:
  ~TChildProcess();
  // Env: "NAME=VALUE" entries added to (or replacing in) this process's environment.
  bool Start(const std::string& Path, const std::vector<std::string>& Args, const std::vector<std::string>& Env = {});
  // The next line of its output (without the line break), waiting up to TimeoutMs.
  std::string ReadLine(int TimeoutMs = 30000);
  // Whatever output is there now, without waiting.
  std::string ReadAvailable();
  // Its exit status after it ends by itself, or -1.
  int Wait();
  // SIGTERM, then Wait.
  int Terminate();
  int ReadFd() const { return FOut; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FPending;
};

// Runs a program to its end: its standard output and exit status.
std::pair<std::string, int> RunProcess(const std::string& Path, const std::vector<std::string>& Args,
                                       const std::vector<std::string>& Env = {});

// Samples of a 16-bit little-endian sine at Hz, amplitude 8000.
std::string Tone16(double Hz, int Rate, int Samples);

// libgsm's own WAV49 decoding of 65-byte GSM blocks, from a fresh state:
// 16-bit samples.
std::string GsmDecode(const std::string& Blocks);

// Bytes from a hex text such as "4D 4D 50 48".
std::string Hex(std::string_view Text);
std::string ToHex(std::string_view Bytes);

}  // namespace pellan::testing

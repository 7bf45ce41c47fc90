// Test support: a scripted connection for the frame sender and receiver, and
// helpers to build frames.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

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
// Bytes from a hex text such as "4D 4D 50 48".
std::string Hex(std::string_view Text);
std::string ToHex(std::string_view Bytes);

}  // namespace pellan::testing

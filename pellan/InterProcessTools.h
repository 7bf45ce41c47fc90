// The inter-process command channel between the conference client and its
// controlling program, over Unix-domain sockets (docs/formats/interapp-channel.md).
//
// A listener for service S binds <folder>/<UPPER(S)>InterAppMsg.<pid>, where
// <folder> is a private (0700, owner-checked) folder under the user's runtime
// folder. A sender gives every listener of S in turn the command text and a
// block size; each listener runs the text and answers its replies, each
// followed by CR LF, cut to size - 1. The sender keeps the last answer.
// Peers of another user are refused, sizes are bounded and every exchange has
// a time-out; sockets whose process is gone are removed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "pellan/ExtraClasses.h"
#include "platform/rtl/Mutex.h"

class QObject;
class QSocketNotifier;

namespace pellan {

// Largest block size a message may announce.
inline constexpr uint32_t kMaxInterAppSize = 1 << 20;
// How long a sender waits for one listener's answer (the command may run a while).
inline constexpr int kDefaultInterAppTimeoutMs = 30000;
// How long a listener waits for a connected sender's whole request.
inline constexpr int kInterAppRequestTimeoutMs = 5000;

// The private rendezvous folder: $XDG_RUNTIME_DIR/interapp, else
// /tmp/interapp-<uid>. Created 0700 when missing; raises rtl::EOSError when it
// is not a folder of this user's own that only this user can enter.
std::string InterAppFolder();
// "<UPPER(Service)>InterAppMsg". Raises rtl::EArgumentException for an empty
// name or one holding "/" or a zero byte.
std::string InterAppName(const std::string& Service);

// Sends Text with block size max(length + 1, MinSize) to every listener of
// Service; true when at least one answered, Reply then holding the last
// answer; false with an empty Reply when none did. Blocks the calling thread
// for at most TimeoutMs per listener. A listener of this process that lives
// on the calling thread is served directly.
bool SendInterAppCommand(const std::string& Service, const std::string& Text, std::string& Reply, int MinSize,
                         int TimeoutMs = kDefaultInterAppTimeoutMs);

// A listener's framing of one request (size, pid, text length, text): the
// bytes in whatever pieces they arrive. Decided once the header and the text
// are in (complete) or the header is out of range (refused); the bytes after
// the text are not part of it, and nothing changes once decided.
class TInterAppRequest {
 public:
  enum TState { rqPartial, rqComplete, rqRefused };
  TState Feed(std::string_view Bytes);
  TState State() const { return FState; }
  // Once complete: the block size and the text as received.
  uint32_t Size() const { return FSize; }
  std::string Text() const;
  // Once refused: why, one line.
  const std::string& Why() const { return FWhy; }

 private:
  TState FState = rqPartial;
  std::string FIn;
  uint32_t FSize = 0;
  std::string FWhy;
};

// Serves Service's socket from the Qt event loop of the thread that creates
// it: each request runs through Commands (not owned) on that thread, one at a
// time. Raises rtl::EOSError when the socket cannot be set up.
// REQUIRES: not destroyed from inside a command it runs (a window that owns it
// is released with deferred deletion).
class TMessageCommandsHandler {
 public:
  TMessageCommandsHandler(TCommands* Commands, const std::string& Service);
  ~TMessageCommandsHandler();
  TMessageCommandsHandler(const TMessageCommandsHandler&) = delete;
  TMessageCommandsHandler& operator=(const TMessageCommandsHandler&) = delete;

  const std::string& SocketPath() const { return FPath; }
  // Runs Text and gives the reply block for a block of Size bytes.
  std::string Answer(const std::string& Text, uint32_t Size);

  // Refused peers and malformed or late requests, one line each.
  std::function<void(const std::string& Line)> OnLog;
  // Each command text received, before it runs.
  std::function<void(const std::string& Text)> OnReceived;
  int RequestTimeoutMs = kInterAppRequestTimeoutMs;

 private:
  struct Client;
  void Accept();
  void ClientReadable(Client* C);
  void Refuse(Client* C, const std::string& Why);
  void RunPending();
  void Finish(Client* C);
  void Log(const std::string& Line);

  TCommands* FCommands;
  std::string FPath;
  int FFd = -1;
  std::unique_ptr<QObject> FContext;  // owns the notifier and timers
  QSocketNotifier* FNotifier = nullptr;
  std::list<std::unique_ptr<Client>> FClients;
  bool FBusy = false;
};

// Sends notifications to controlling programs from an ordered queue on a
// thread of its own, so the program never waits for them; replies are ignored.
class TInterAppNotifier {
 public:
  explicit TInterAppNotifier(int MinSize = 1024, int TimeoutMs = kDefaultInterAppTimeoutMs);
  // Drops what is still queued after the message being sent.
  ~TInterAppNotifier();
  void Post(const std::string& Service, const std::string& Text);
  // Waits until everything posted so far was sent, at most TimeoutMs; true
  // when the queue ran empty.
  bool Drain(int TimeoutMs);

 private:
  void Run();

  const int FMinSize;
  const int FTimeoutMs;
  rtl::TMutex FLock;
  rtl::TCondVar FWake;  // with FLock
  std::deque<std::pair<std::string, std::string>> FQueue GUARDED_BY(FLock);
  bool FSending GUARDED_BY(FLock) = false;
  bool FStop GUARDED_BY(FLock) = false;
  std::thread FThread;
};

}  // namespace pellan

// A small FTP client over libcurl: one easy handle, so one control connection
// from Connect to Disconnect. The working folder is changed with a single CWD
// of the whole path; names go to the server as the bytes given; downloads ask the size (SIZE) and retrieve in binary
// (RETR). User and password go to libcurl apart, never inside a URL, and
// libcurl's verbose output (which shows the password) is never switched on.
// Not thread-safe: one owner calls it from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace ostrand {

// The text of a failed libcurl call (`code` a CURLcode): our own for the
// failures an update meets, followed, where it tells more, by the server's
// refusal `reply` (a 4xx or 5xx reply, else empty) or libcurl's `detail`
// between parentheses; any other refusal is the server's reply as it is.
std::string FtpErrorText(int code, const std::string& reply, const std::string& detail);

class TFtpClient {
 public:
  // Transfer progress of a download: `total` is the size the server gave
  // (0 when unknown), `done` the bytes received so far. Returning false
  // stops the transfer.
  using TWorkEvent = std::function<bool(std::int64_t total, std::int64_t done)>;

  TFtpClient();
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  std::string Host;
  int Port = 21;
  std::string User;      // empty: anonymous
  std::string Password;  // empty: none given
  bool Passive = true;   // false: active mode (PORT)
  long TimeOutSeconds = 60;  // connecting, a reply
  long StallSeconds = 60;    // a transfer that received no byte for this long is given up

  TWorkEvent OnWork;

  // Connects and logs in. False with LastError set on failure.
  bool Connect();
  // Ends the control connection (QUIT) when one is open.
  void Disconnect();
  bool Connected() const { return FConnected; }
  // The server announced UTF8 in its FEAT reply at the last Connect.
  bool ServerUtf8() const { return FServerUtf8; }

  // Changes the working folder ("/act/bin"): one CWD of the whole path.
  bool ChangeDir(const std::string& folder);
  // Retrieves `fileName` of the working folder into `localPath`: the bytes go
  // to a temporary file beside it, renamed over `localPath` only when the
  // whole file arrived. The SIZE answer is in Size() once the transfer began.
  // False when the server refused, the transfer stopped or fewer bytes than
  // announced arrived.
  bool Get(const std::string& fileName, const std::string& localPath);
  std::int64_t Size() const { return FSize; }

  // What made the last call fail (FtpErrorText): for a failed connection,
  // login, cut transfer, cancellation or time-out our own text with the
  // detail after it; else the server's refusal ("550 No such file").
  const std::string& LastError() const { return FLastError; }
  const std::string& LastReply() const { return FLastReply; }
  // The last call failed because the server refused user or password.
  bool LoginDenied() const { return FLoginDenied; }

 private:
  struct Curl;
  bool Perform(const std::string& url, bool noBody, std::FILE* out);
  // True (and the transfer to be stopped) when `done` has not moved for
  // StallSeconds.
  bool Stalled(std::int64_t done);
  std::string Url(const std::string& path) const;

  std::unique_ptr<Curl> FCurl;
  bool FConnected = false;
  bool FServerUtf8 = false;
  bool FLoginDenied = false;
  std::string FFolder;  // working folder as changed to; empty: the login folder
  std::int64_t FSize = 0;
  std::string FLastError;
  std::string FLastReply;
  std::string FReplyLine;  // reply line being received
  bool FWatchStall = false;
  bool FStalled = false;
  std::int64_t FBytesSeen = -1;
  std::chrono::steady_clock::time_point FLastByte;
};

}  // namespace ostrand

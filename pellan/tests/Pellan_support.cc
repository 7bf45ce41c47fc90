/*
 * Implements the test helpers: a scripted fake socket, a child process with its standard output on
 * a pipe, a runner that waits for a program's output and exit status, a packet builder, a sine
 * tone generator, a reference GSM decoder, and hex conversion in both directions.
 */
#include "pellan/tests/Pellan_support.h"

#include <fcntl.h>
#include <gsm.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace pellan::testing {

TSendResult TFakeSocket::SendBuf(std::string_view Bytes) {
  ++SendCalls;
  if (DuringSend) {
    // The callback is moved out and cleared before it runs, so a nested SendBuf made from inside
    // it does not run it again.
    auto f = std::move(DuringSend);
    DuringSend = nullptr;
    f();
  }
  // A default step (Accept -1, Error 0) is used once the script is empty, and it takes every byte.
  Step s;
  if (!Script.empty()) {
    s = Script.front();
    Script.pop_front();
  }
  // A failing step takes no bytes and returns the error code.
  if (s.Error != 0) return {0, s.Error};
  const size_t n = s.Accept < 0 ? Bytes.size() : std::min(Bytes.size(), static_cast<size_t>(s.Accept));
  Wire.append(Bytes.substr(0, n));
  return {n, 0};
}

TChildProcess::~TChildProcess() {
  // A child that is still running is sent SIGTERM and reaped before the read end is closed.
  if (FPid > 0) Terminate();
  if (FOut >= 0) ::close(FOut);
}

bool TChildProcess::Start(const std::string& Path, const std::vector<std::string>& Args,
                          const std::vector<std::string>& Env) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the exec'd program except as the stdout that dup2 sets up.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(Path.c_str()));
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is built before fork: the child only calls exec.
  std::vector<char*> envp;
  for (const auto& e : Env) envp.push_back(const_cast<char*>(e.c_str()));
  // The inherited environment is copied except for names that Env redefines.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(Env.begin(), Env.end(), [&](const std::string& O) {
      // The name must be followed directly by '=', so an entry "HOMEX=1" does not replace HOME.
      return O.size() > name.size() && O.compare(0, name.size(), name) == 0 && O[name.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  FPid = ::fork();
  if (FPid == 0) {
    ::dup2(fds[1], 1);
    ::execve(Path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  FOut = fds[0];
  // When fork fails the result is false, and the read end is still kept in FOut for the destructor
  // to close.
  return FPid > 0;
}

std::string TChildProcess::ReadLine(int TimeoutMs) {
  for (;;) {
    // A complete line already buffered is returned without touching the pipe. A partial line stays
    // in FPending.
    const size_t nl = FPending.find('\n');
    if (nl != std::string::npos) {
      std::string line = FPending.substr(0, nl);
      FPending.erase(0, nl + 1);
      return line;
    }
    pollfd p{FOut, POLLIN, 0};
    // A timeout, a poll error or end of output all return an empty string, which callers cannot
    // tell apart from an empty line. Each poll waits the full TimeoutMs again.
    if (::poll(&p, 1, TimeoutMs) <= 0) return std::string();
    char b[4096];
    const ssize_t n = ::read(FOut, b, sizeof b);
    if (n <= 0) return std::string();
    FPending.append(b, static_cast<size_t>(n));
  }
}

std::string TChildProcess::ReadAvailable() {
  for (;;) {
    pollfd p{FOut, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char b[4096];
    const ssize_t n = ::read(FOut, b, sizeof b);
    if (n <= 0) break;
    FPending.append(b, static_cast<size_t>(n));
  }
  std::string out;
  // Everything buffered is handed over, including partial lines and lines that ReadLine read
  // ahead.
  out.swap(FPending);
  return out;
}

int TChildProcess::Wait() {
  if (FPid <= 0) return -1;
  int status = 0;
  if (::waitpid(FPid, &status, 0) != FPid) return -1;
  // Clearing FPid prevents the destructor or Terminate from signalling a reaped process.
  FPid = -1;
  // Death by a signal gives -1, so only a program that handles SIGTERM and exits gets 0 from
  // Terminate.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TChildProcess::Terminate() {
  if (FPid > 0) ::kill(FPid, SIGTERM);
  return Wait();
}

std::pair<std::string, int> RunProcess(const std::string& Path, const std::vector<std::string>& Args,
                                       const std::vector<std::string>& Env) {
  TChildProcess child;
  if (!child.Start(Path, Args, Env)) return {std::string(), -1};
  std::string out;
  for (;;) {
    char b[4096];
    ssize_t n;
    // Reading retries after EINTR and stops at end of file, which comes once every holder of the
    // pipe's write end has closed it.
    while ((n = ::read(child.ReadFd(), b, sizeof b)) < 0 && errno == EINTR) {
    }
    if (n <= 0) break;
    out.append(b, static_cast<size_t>(n));
  }
  return {out, child.Wait()};
}

TMMPacket MakePacket(int16_t Type, std::string_view Data, int32_t MemberId, int32_t Sequence) {
  TMMPacket p;
  p.PacketType = Type;
  p.MemberId = MemberId;
  p.Sequence = Sequence;
  // SetPacketData fills both Data and DataLength.
  SetPacketData(p, Data.data(), static_cast<int32_t>(Data.size()));
  return p;
}

std::string Tone16(double Hz, int Rate, int Samples) {
  std::string out(static_cast<size_t>(Samples) * 2, '\0');
  for (int i = 0; i < Samples; ++i)
    PutInt16(out.data() + 2 * i, static_cast<int16_t>(std::lround(8000 * std::sin(6.283185307179586 * Hz * i / Rate))));
  return out;
}

std::string GsmDecode(const std::string& Blocks) {
  constexpr size_t kBlock = 65;
  gsm g = gsm_create();
  int one = 1;
  gsm_option(g, GSM_OPT_WAV49, &one);
  std::string out;
  gsm_signal s[160];
  // Each 65-byte block holds a 33-byte and a 32-byte frame. Each frame decodes to 160 samples, so
  // a block yields 640 bytes in host byte order, and a trailing partial block is ignored.
  for (size_t b = 0; b + kBlock <= Blocks.size(); b += kBlock)
    for (int half = 0; half < 2; ++half) {  // frames of 33 and 32 bytes
      gsm_decode(g, reinterpret_cast<gsm_byte*>(const_cast<char*>(Blocks.data() + b + 33 * half)), s);
      out.append(reinterpret_cast<const char*>(s), sizeof s);
    }
  gsm_destroy(g);
  return out;
}

std::string Hex(std::string_view Text) {
  std::string out;
  int nibble = -1;
  for (char c : Text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(std::string_view Bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : Bytes) {
    // Each byte becomes two uppercase digits and a space. The 4-byte buffer also holds the
    // terminating NUL.
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  // The trailing space is removed. Empty input gives an empty string.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace pellan::testing

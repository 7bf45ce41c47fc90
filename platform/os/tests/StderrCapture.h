// What a call writes to standard error, for tests that require silence.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace os::testing {

// Runs `f` with file descriptor 2 sent to a temporary file and answers what
// was written there; the old descriptor is back when it returns or throws.
inline std::string StderrOf(const std::function<void()>& f) {
  char path[] = "/tmp/stderr-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  unlink(path);
  std::fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  struct Restore {
    int saved;
    ~Restore() {
      std::fflush(stderr);
      dup2(saved, 2);
      close(saved);
    }
  };
  {
    Restore r{saved};
    f();
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

}  // namespace os::testing

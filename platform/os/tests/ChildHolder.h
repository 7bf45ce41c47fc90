// A child process that takes something (a mutex, file locks), tells the test
// it holds it and keeps it until the test lets it finish or kills it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace os::test {

class TChildHolder {
 public:
  // Runs Take in a forked child; Take answers whether it got what it holds.
  // The constructor returns once the child has answered (Held()). Give, when
  // set, runs in the child when it is let finish.
  explicit TChildHolder(const std::function<bool()>& Take, const std::function<void()>& Give = nullptr) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const char c = Take() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      char d;
      (void)!::read(hold[0], &d, 1);  // until the test closes its end
      if (Give) Give();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~TChildHolder() { Finish(); }
  TChildHolder(const TChildHolder&) = delete;
  TChildHolder& operator=(const TChildHolder&) = delete;

  bool Held() const { return held_; }
  // Lets the child end normally (Give, then exit) and waits for it.
  void Finish() {
    if (pid_ <= 0) return;
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Ends the child with SIGKILL and waits for it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(hold_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
};

}  // namespace os::test

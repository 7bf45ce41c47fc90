// Writes a guarded member without its lock: the thread-safety pass must
// reject this file. With XAR_TAKE_LOCK defined it takes the lock first and
// must pass.
#include "platform/rtl/Mutex.h"

namespace {

class TCounter {
 public:
  void Bump() {
#ifdef XAR_TAKE_LOCK
    rtl::TMutexLock g(mu_);
#endif
    ++count_;
  }

 private:
  rtl::TMutex mu_;
  int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace

int main() {
  TCounter c;
  c.Bump();
  return 0;
}

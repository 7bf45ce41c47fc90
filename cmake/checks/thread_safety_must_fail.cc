// Compiled by the lock-rule checks with a unit test's command line under
// clang. Each XAR_PLANT_* definition plants one fault, which the compile must
// refuse naming the line marked "plant: <NAME>"; with none the file compiles.
#include "platform/rtl/Mutex.h"

namespace {

class TAccount {
 public:
  // Writes the balance without its lock.
  void Deposit(int amount) {
#ifndef XAR_PLANT_GUARD
    rtl::TMutexLock g(mu_);
#endif
    balance_ += amount;  // plant: GUARD
  }
  // Calls a function that needs the lock without taking it.
  void DepositTwice(int amount) {
#ifndef XAR_PLANT_REQUIRES
    rtl::TMutexLock g(mu_);
#endif
    Add(2 * amount);  // plant: REQUIRES
  }
  // Takes the lock a second time.
  int Close() {
    rtl::TMutexLock g(mu_);
#ifdef XAR_PLANT_DOUBLE_LOCK
    rtl::TMutexLock again(mu_);  // plant: DOUBLE_LOCK
#endif
    const int last = balance_;
    balance_ = 0;
    return last;
  }
  // Takes the journal's lock while the balance's is held, against the order
  // the balance's lock declares.
  void Record() {
#ifdef XAR_PLANT_ORDER
    rtl::TMutexLock j(journalMu_);
    rtl::TMutexLock g(mu_);  // plant: ORDER
#else
    rtl::TMutexLock g(mu_);
    rtl::TMutexLock j(journalMu_);
#endif
    entries_ += balance_;
  }

 private:
  void Add(int amount) REQUIRES(mu_) { balance_ += amount; }

  rtl::TMutex mu_ ACQUIRED_BEFORE(journalMu_);
  rtl::TMutex journalMu_;
  int balance_ GUARDED_BY(mu_) = 0;
  int entries_ GUARDED_BY(journalMu_) = 0;
};

}  // namespace

int main() {
  TAccount a;
  a.Deposit(1);
  a.DepositTwice(1);
  a.Record();
  return a.Close() == 3 ? 0 : 1;
}

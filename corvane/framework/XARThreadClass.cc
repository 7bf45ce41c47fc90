/*
 * Runs a connections container's refresh queue on its own thread. Wake and Terminate set a flag
 * under lock_ and signal wake_; Execute waits for either flag or kWaitMs, then drains the queue
 * until ProcessQueue answers false or Terminate is called.
 */
#include "corvane/framework/XARThreadClass.h"

#include <pthread.h>

#include <chrono>
#include <exception>

#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/XARConnectionsContainer.h"

namespace xar {

TXARThreadRefresh::TXARThreadRefresh(TXARConnectionsContainer& Container, TLog Log)
    : container_(Container), log_(std::move(Log)) {
  DebugOut("Thread Creado no suspendido");
  log_("Thread refresco creado activo", 4);
  // Started last, so every member Execute reads is already built.
  thread_ = std::thread([this] { Execute(); });
}

TXARThreadRefresh::~TXARThreadRefresh() {
  Terminate();
  WaitFor();
}

void TXARThreadRefresh::Wake() {
  {
    rtl::TMutexLock g(lock_);
    pending_ = true;
  }
  wake_.NotifyOne();
}

void TXARThreadRefresh::Terminate() {
  {
    rtl::TMutexLock g(lock_);
    terminated_ = true;
  }
  wake_.NotifyOne();
}

void TXARThreadRefresh::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TXARThreadRefresh::Execute() {
  // The system keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), "XARThreadRefres");
  log_("Iniciando Execute del Thread de refrescos", 4);
  for (;;) {
    {
      rtl::TMutexLock g(lock_);
      // A time-out with nothing pending still runs one pass.
      wake_.WaitFor(lock_, std::chrono::milliseconds(kWaitMs),
                    [this]() REQUIRES(lock_) { return pending_ || terminated_; });
      if (terminated_) break;
      // Cleared before the pass, so a Wake during it brings another pass.
      pending_ = false;
    }
    try {
      // Messages queued while a pass runs set pending_ again.
      while (container_.ProcessQueue()) {
        rtl::TMutexLock g(lock_);
        // Checked between passes, so Terminate need not wait for the whole queue.
        if (terminated_) break;
      }
    } catch (const std::exception& e) {
      // The error is logged and the thread keeps serving.
      log_(std::string("Error en thread ProcessQueue ") + e.what(), 1);
    }
  }
  log_("Thread Refresco Terminado", 0);
}

}  // namespace xar

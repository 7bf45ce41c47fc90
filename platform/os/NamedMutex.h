// A named mutex shared by the processes of one machine: a robust,
// process-shared, recursive pthread mutex in a POSIX shared-memory object
// named after the mutex. A holder that dies (even by SIGKILL) leaves the
// mutex "abandoned": the next wait gets it with TWaitResult::Abandoned.
//
// Like the operating-system mutexes of other platforms, ownership belongs to
// the thread that waited; the owner may wait again (each wait counts) and
// releases once per successful wait.
//
// Private marker files: TPrivateFolderLock holds an exclusive flock on a file,
// so that a second process (or a second open of the same file) sees the
// folder as held. The kernel drops the lock when its holder ends.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace os {

enum class TWaitResult { Signaled, Abandoned, TimedOut, Failed };

class TNamedMutex {
 public:
  // Opens the mutex named `name`, creating it (not owned) when no process
  // has it yet; opens of one name in one process share one mapping. Answers nullptr when the shared memory cannot be had; `error`
  // then says why. `name` holds no "/".
  static std::unique_ptr<TNamedMutex> Create(const std::string& name, std::string* error = nullptr);
  // Removes the name (processes that opened it keep their mapping).
  static void Unlink(const std::string& name);

  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // Waits up to `milliseconds` (negative: without limit). Signaled and
  // Abandoned both leave the calling thread owning the mutex; after
  // Abandoned the data it guards may be half-written by the dead holder.
  TWaitResult Wait(int milliseconds);
  // Gives back one ownership of the calling thread; false when it owns none.
  bool Release();

 // The memory shared by the openers of one name.
  struct Shared;

 private:
  explicit TNamedMutex(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static Shared* Map(const std::string& name, std::string* error);
  std::shared_ptr<Shared> shared_;
};

class TPrivateFolderLock {
 public:
  // Creates (when missing) and locks `markerFile` without waiting. Answers
  // nullptr when another holder has it; raises rtl::EOSError when the file
  // cannot be opened.
  static std::unique_ptr<TPrivateFolderLock> TryLock(const std::string& markerFile);
  ~TPrivateFolderLock();
  TPrivateFolderLock(const TPrivateFolderLock&) = delete;
  TPrivateFolderLock& operator=(const TPrivateFolderLock&) = delete;
  const std::string& File() const { return file_; }

 private:
  TPrivateFolderLock(int fd, std::string file) : fd_(fd), file_(std::move(file)) {}
  int fd_;
  std::string file_;
};

}  // namespace os

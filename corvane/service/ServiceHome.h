// The service's home folder: where its configuration (corvane.xml), client
// properties, purge document, delta files, text log and script files live.
// It is the executable's folder unless the command line names another.
// Safe from any thread.
#pragma once

#include <string>

namespace corvane {

// The home folder, ending in "/".
std::string HomeFolder();
// Sets the home folder ("/" added when missing); an empty text restores the
// executable's folder.
void SetHomeFolder(const std::string& Folder);

// The home's lock: an exclusive flock on the folder HomeFolder() itself,
// which removing a file cannot undo, and on HomeFolder() + "corvane.lock",
// held while the object lives, with the holder's process id in the file.
// Raises rtl::Exception naming the folder and the holder's process id when
// another process holds it, changing nothing.
class THomeLock {
 public:
  THomeLock();
  ~THomeLock();
  THomeLock(const THomeLock&) = delete;
  THomeLock& operator=(const THomeLock&) = delete;

 private:
  int fd_ = -1;   // corvane.lock
  int dir_ = -1;  // the folder
};

// The configuration file: HomeFolder() + "corvane.xml".
std::string DefaultConfigFileName();
// The text log file: HomeFolder() + "corvane.log".
std::string DefaultLogFileName();

}  // namespace corvane

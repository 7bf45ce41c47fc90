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

// The configuration file: HomeFolder() + "corvane.xml".
std::string DefaultConfigFileName();
// The text log file: HomeFolder() + "corvane.log".
std::string DefaultLogFileName();

}  // namespace corvane

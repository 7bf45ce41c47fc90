// The cipher keys of an installation, read from a key file named on the
// command line (--keys FILE) before anything is deciphered.
//
// The file holds lines "Name=Value": ConfigCipherKey (the key of the
// configuration's enciphered values) and DataSetFieldKey (the key of the
// enciphered dataset fields), both required with a value; other lines, blank
// lines and lines starting with "#" are skipped.
#pragma once

#include <string>

namespace corvane {

// Sets the keys File gives. Raises rtl::Exception, setting nothing, when the
// file cannot be read, is not a regular file owned by the effective user, can
// be read or written by group or others, or lacks a key's line or its value
// (the text names the line).
// REQUIRES: no other thread enciphers or deciphers meanwhile (start-up).
void LoadKeyFile(const std::string& File);

}  // namespace corvane

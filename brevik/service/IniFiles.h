// Read access to an INI file with the Windows profile rules: section and key
// names ignore letter case and surrounding blanks, values are trimmed and may
// be wrapped in one pair of quotes, lines starting with ";" are comments, the
// first of two equal keys wins. Every read opens the file again, so a change
// made while the program runs is seen by the next read. Texts are the file's
// bytes (Windows-1252). Safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace brevik {

class TIniFile {
 public:
  explicit TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

  const std::string& FileName() const { return FFileName; }

  // The key's value; Default when the file, the section or the key is missing.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // The value as a decimal (or "$" hexadecimal) integer; Default when missing,
  // empty or not a number.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;

 private:
  bool Find(const std::string& Section, const std::string& Ident, std::string& Value) const;
  std::string FFileName;
};

}  // namespace brevik

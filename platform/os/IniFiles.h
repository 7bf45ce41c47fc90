// INI files with the Windows profile rules: section and key names ignore
// letter case and surrounding blanks, values are trimmed and may be wrapped in
// one pair of quotes, lines starting with ";" are comments, the first of two
// equal keys wins. Every read opens the file again, so a change made while the
// program runs is seen by the next read. Texts are the file's bytes
// (Windows-1252); the file name is converted to the file system's UTF-8.
//
// Writes change the first matching key in place (or add the key at the end of
// its section, or the section at the end of the file), keep every other line
// as it was, and replace the file whole (os::ReplaceFileBytes), so a reader
// never sees half a file. Reads are safe from any thread; two writers of the
// same file must not run at once (the later one wins).
#pragma once

#include <cstdint>
#include <string>

namespace os {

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

  // Sets Ident=Value in Section, creating the file, the section or the key
  // when missing. Raises rtl::EFCreateError when the file cannot be written,
  // rtl::EReadError when it exists but cannot be read, and
  // rtl::EArgumentException for a name or value that a line cannot hold
  // (an empty name, a line break, "=" or "]" in a name).
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  // Removes the key's first line; nothing when it is absent.
  void DeleteKey(const std::string& Section, const std::string& Ident);
  // Removes the section's header and its lines; nothing when it is absent.
  void EraseSection(const std::string& Section);

 private:
  bool Find(const std::string& Section, const std::string& Ident, std::string& Value) const;
  std::string FFileName;
};

}  // namespace os

// Temporary folders and a runner for the test-only readers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace db::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "localtables-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a command; answers its standard output, the exit status in `status`.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Writes `script` into the folder and runs it with `interpreter` on `args`
// (quoted here); answers its standard output, the exit status in `status`.
inline std::string RunScript(const TempFolder& dir, const std::string& interpreter, const std::string& script,
                             const std::vector<std::string>& args, int* status) {
  const std::string file = dir.File("script");
  std::ofstream(file) << script;
  std::string command = interpreter + " " + Quote(file);
  for (const std::string& a : args) command += " " + Quote(a);
  return RunCommand(command + " 2>/dev/null", status);
}

#ifdef PXDUMP
// The test-only pxlib program; leaks inside pxlib are not this program's concern.
inline std::string PxDumpCommand() { return std::string("ASAN_OPTIONS=detect_leaks=0 ") + PXDUMP; }

// The records ("R v1|v2|...") pxlib reads from a file (with its blob file).
inline std::vector<std::string> PxDump(const std::string& file, const std::string& mb = "") {
  int status = -1;
  std::string out = RunCommand(PxDumpCommand() + " dump " + Quote(file) + (mb.empty() ? "" : " " + Quote(mb)) +
                                   " 2>/dev/null",
                               &status);
  EXPECT_EQ(status, 0) << file;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);)
    if (s.rfind("R ", 0) == 0) lines.push_back(s);
  return lines;
}
#endif

}  // namespace db::testing

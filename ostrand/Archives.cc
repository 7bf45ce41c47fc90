#include "ostrand/Archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "ostrand/FileTools.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace ostrand {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive gives member names in the character set of the thread's
// locale. For as long as an object of this lives, that is UTF-8 whatever
// the user's locale, the rest of the locale unchanged, so every name that
// can be read arrives in UTF-8.
class TUtf8Names {
 public:
  TUtf8Names() {
    locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(nullptr)));
    if (!base) return;
    FLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
    if (!FLocale) {
      ::freelocale(base);
      return;
    }
    FBefore = ::uselocale(FLocale);
  }
  ~TUtf8Names() {
    if (!FLocale) return;
    ::uselocale(FBefore);
    ::freelocale(FLocale);
  }
  TUtf8Names(const TUtf8Names&) = delete;
  TUtf8Names& operator=(const TUtf8Names&) = delete;

 private:
  locale_t FLocale = nullptr;
  locale_t FBefore = nullptr;
};

// The member's stored path (Windows-1252) with "\" as "/"; false when it is
// absolute, climbs out with ".." or holds a control character.
bool MemberPath(const std::string& stored, std::string& path) {
  path = stored;
  if (HasControlCharacter(path)) return false;
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  if (path.empty() || path.front() == '/' || (path.size() >= 2 && path[1] == ':')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (path.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0 &&
        (slash == std::string::npos ? path.size() - start : slash - start) == 2)
      return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A cabinet's file records carry DOS attributes, of which libarchive keeps
// only "read-only"; the "executable" one (0x40) is read here from the records
// themselves, in member order. Empty when the header cannot be read.
std::vector<std::uint16_t> CabinetAttributes(const std::string& file) {
  std::vector<std::uint16_t> attributes;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  unsigned char header[36];
  if (!in || std::fread(header, 1, sizeof header, in.get()) != sizeof header) return {};
  auto u16 = [](const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); };
  std::uint32_t offset = header[16] | header[17] << 8 | header[18] << 16 | static_cast<std::uint32_t>(header[19]) << 24;
  std::uint16_t count = u16(header + 28);
  if (std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) != 0) return {};
  // Each record: size, offset, folder, date, time, attributes, then the name up to a NUL.
  for (std::uint16_t i = 0; i < count; ++i) {
    unsigned char record[16];
    if (std::fread(record, 1, sizeof record, in.get()) != sizeof record) return {};
    int ch;
    int length = 0;
    while ((ch = std::fgetc(in.get())) > 0 && ++length <= 256) {
    }
    if (ch != 0) return {};
    attributes.push_back(u16(record + 14));
  }
  return attributes;
}

// The permission bits a member is created with (the umask then applies, as to
// a plain download): its own, without set-id and sticky bits; a cabinet's from
// its attributes; 0644 when the member carries none.
mode_t MemberMode(archive_entry* entry, bool cabinet, const std::vector<std::uint16_t>& cabAttributes,
                  std::size_t index) {
  constexpr std::uint16_t kReadOnly = 0x01;
  constexpr std::uint16_t kExecutable = 0x40;
  if (cabinet && index < cabAttributes.size()) {
    std::uint16_t attr = cabAttributes[index];
    return ((attr & kReadOnly) ? 0444 : 0666) | ((attr & kExecutable) ? 0111 : 0);
  }
  mode_t mode = archive_entry_perm(entry) & 0777;
  return mode != 0 ? mode : 0644;
}

bool Wanted(const std::string& path, const std::vector<std::string>& wanted, TMatchRule rule) {
  if (wanted.empty()) return true;
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  for (const auto& w : wanted) {
    if (rule == TMatchRule::IgnoreCase) {
      if (rtl::AnsiCompareText(w, path) == 0 || rtl::AnsiCompareText(w, base) == 0) return true;
    } else if (rtl::AnsiUpperCase(path) == w || rtl::AnsiUpperCase(base) == w) {
      return true;
    }
  }
  return false;
}

}  // namespace

TExtractResult ExtractArchive(const std::string& archiveName, const std::string& folder,
                              const std::vector<std::string>& wanted, TMatchRule rule, const TExtractEvents& events,
                              const std::atomic<std::int32_t>* cancel) {
  TExtractResult result;
  const TUtf8Names utf8Names;
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // A zip is read through its central directory (the seekable reader), never
  // member by member from the local headers: one whose directory is missing
  // or damaged is not recognised, or fails at its first header, before any
  // member is written. A cabinet's reader takes its whole file list before
  // the first member.
  archive_read_support_format_zip_seekable(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_filter_none(a.get());
  // A zip member's name without the UTF-8 flag is in code page 437.
  archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
  if (archive_read_open_filename(a.get(), rtl::Cp1252ToUtf8(archiveName).c_str(), 1 << 16) != ARCHIVE_OK) {
    result.Error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "no se pudo abrir el archivo";
    return result;
  }
  result.Opened = true;
  std::vector<char> block(kExtractBlock);
  std::vector<std::uint16_t> cabAttributes;
  archive_entry* entry = nullptr;
  for (;;) {
    if (cancel && cancel->load() != 0) break;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      result.Error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "archivo da\xF1" "ado";
      result.Fatal = true;
      return result;
    }
    if (result.Entries == 0 && archive_format(a.get()) == ARCHIVE_FORMAT_CAB)
      cabAttributes = CabinetAttributes(rtl::Cp1252ToUtf8(archiveName));
    const std::size_t index = static_cast<std::size_t>(result.Entries);
    ++result.Entries;
    // A name Windows-1252 lacks a character of keeps a "?" there: no list
    // name holds one, and IsPlainFileName refuses it.
    const char* utf8 = archive_entry_pathname(entry);
    const std::string stored = rtl::Utf8ToCp1252(utf8 ? utf8 : "");
    std::string path;
    bool safe = MemberPath(stored, path);
    if (!Wanted(path, wanted, rule)) continue;
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (!safe || !IsPlainFileName(name) || archive_entry_filetype(entry) != AE_IFREG) {
      if (events.OnError) events.OnError(stored, "nombre o tipo de miembro no permitido");
      if (result.Error.empty()) result.Error = "nombre o tipo de miembro no permitido";
      continue;
    }
    std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (events.OnFileBegin) events.OnFileBegin(name, size);
    fs::path target = fs::path(rtl::Cp1252ToUtf8(folder + name));
    // The temporary name holds a "*", so no member can have it: a leftover
    // of it is an interrupted extraction's, and goes (it keeps its own mode).
    fs::path part = target;
    part += "*part";
    ::unlink(part.c_str());
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                MemberMode(entry, archive_format(a.get()) == ARCHIVE_FORMAT_CAB, cabAttributes, index));
    if (fd < 0) {
      ++result.Failed;
      if (events.OnError) events.OnError(name, "no se pudo crear el archivo");
      if (result.Error.empty()) result.Error = "no se pudo crear el archivo";
      continue;
    }
    bool ok = true;
    for (;;) {
      if (cancel && cancel->load() != 0) {
        ok = false;
        break;
      }
      la_ssize_t n = archive_read_data(a.get(), block.data(), block.size());
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        if (n == ARCHIVE_FATAL) result.Fatal = true;
        break;
      }
      const char* p = block.data();
      la_ssize_t left = n;
      while (left > 0) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(left));
        if (w <= 0) {
          ok = false;
          break;
        }
        p += w;
        left -= w;
      }
      if (!ok) break;
      if (events.OnBlock) events.OnBlock(n);
    }
    if (::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(part, target, ec);
    if (!ok || ec) {
      ++result.Failed;
      fs::remove(part, ec);
      std::string why = archive_error_string(a.get()) ? archive_error_string(a.get()) : "error al escribir";
      if (events.OnError) events.OnError(name, why);
      if (result.Error.empty() || result.Fatal) result.Error = why;
      if (result.Fatal) return result;
      continue;
    }
    ++result.Written;
    if (events.OnFileEnd) events.OnFileEnd(name);
  }
  return result;
}

}  // namespace ostrand

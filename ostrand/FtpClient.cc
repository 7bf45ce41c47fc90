/*
 * Downloads files over FTP with one libcurl easy handle that lives from Connect to Disconnect.
 * Connect sets the options once, logs in and sends FEAT. ChangeDir and Get each build a full URL
 * with Url and run it through Perform, which first resets the per-call state: the last reply, the
 * size and the stall clock. libcurl's reply, write and progress callbacks then fill that state in.
 * ChangeDir and Get refuse to run before a successful Connect, and every failure ends up as text
 * in FLastError through FtpErrorText.
 */
#include "ostrand/FtpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/rtl/Cp1252.h"

namespace ostrand {

namespace {

// call_once runs curl_global_init a single time per process, however many clients are built; the
// constructor calls this before any easy handle is made.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl_easy_escape percent-encodes "/" as well, so Url escapes one path part at a time; a null
// result gives an empty string.
std::string Escape(CURL* c, const std::string& text) {
  char* e = curl_easy_escape(c, text.data(), static_cast<int>(text.size()));
  std::string r = e ? e : "";
  curl_free(e);
  return r;
}

// A reply refusing a command: 4xx or 5xx.
bool IsErrorReply(const std::string& line) {
  // "550 No such file" is a refusal; "125 Transfer starting." is not, and neither is anything
  // shorter than three characters.
  return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

std::string FtpErrorText(int code, const std::string& reply, const std::string& detail) {
  // Appends " (more)" only when there is more to tell: CURLE_LOGIN_DENIED with reply "530 Login
  // incorrect" gives the fixed text followed by " (530 Login incorrect)".
  auto with = [](const char* text, const std::string& more) { return more.empty() ? text : text + (" (" + more + ")"); };
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return with("No se pudo conectar con el servidor", detail);
    case CURLE_LOGIN_DENIED:
      // The literal is split so that "a" is not read as a further hexadecimal digit of \xF1.
      return with("El servidor rechaz\xF3 el usuario o la contrase\xF1" "a", reply);
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return with("Transferencia interrumpida", detail);
    case CURLE_ABORTED_BY_CALLBACK:
      return "Transferencia cancelada por el usuario";
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return with("Tiempo de espera agotado", detail);
    default:
      // A code not listed yields the server's reply unchanged when there is one.
      return reply.empty() ? with("Falla de FTP", detail) : reply;
  }
}

// The error buffer sits in the same heap object as the handle, so the pointer given to libcurl in
// Connect stays valid for the handle's whole life.
struct TFtpClient::Curl {
  CURL* Handle = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  ~Curl() {
    if (Handle) curl_easy_cleanup(Handle);
  }
};

TFtpClient::TFtpClient() { GlobalInit(); }

TFtpClient::~TFtpClient() { Disconnect(); }

std::string TFtpClient::Url(const std::string& path) const {
  // A host holding ':' is taken as an IPv6 literal and bracketed for the URL.
  std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  std::string url = "ftp://" + host + ":" + std::to_string(Port) + "/";
  // A leading "/" is the server's root ("%2F"); every other part is escaped.
  std::string rest = path;
  if (!rest.empty() && rest.front() == '/') {
    url += "%2F";
    rest.erase(0, 1);
  }
  std::size_t start = 0;
  // Tracing "/act/bin/": the root gives "%2F", then the parts "act", "bin" and "" give "act/bin/",
  // so the URL ends "/%2Fact/bin/". The "<=" lets a trailing "/" yield a final empty part before
  // npos ends the loop.
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    url += Escape(FCurl->Handle, part);
    if (slash == std::string::npos) break;
    url += "/";
    start = slash + 1;
  }
  return url;
}

bool TFtpClient::Stalled(std::int64_t done) {
  // FBytesSeen starts at -1 in Perform, so the first report always counts as progress and starts
  // the clock.
  if (!FWatchStall) return false;
  const auto now = std::chrono::steady_clock::now();
  // Any byte is progress, however slowly they come.
  if (done != FBytesSeen) {
    FBytesSeen = done;
    FLastByte = now;
    return false;
  }
  // FStalled is kept so Perform can tell this abort from a cancel by OnWork, since both end in
  // CURLE_ABORTED_BY_CALLBACK.
  FStalled = now - FLastByte >= std::chrono::seconds(StallSeconds);
  return FStalled;
}

bool TFtpClient::Perform(const std::string& url, bool noBody, std::FILE* out) {
  CURL* c = FCurl->Handle;
  FCurl->ErrorBuffer[0] = 0;
  FLastReply.clear();
  // Only a transfer of a file is watched: replies have their own time-out.
  FWatchStall = out != nullptr;
  FStalled = false;
  FBytesSeen = -1;
  FLastByte = std::chrono::steady_clock::now();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // With noBody and no file, as in Connect and ChangeDir, libcurl logs in and changes folder but
  // fetches nothing.
  curl_easy_setopt(c, CURLOPT_NOBODY, noBody ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t n, void* file) -> size_t {
                     // Without a file the bytes are dropped but reported as taken; a short fwrite
                     // returns fewer than size*n, and libcurl then ends the transfer with a write
                     // error.
                     if (!file) return size * n;
                     return std::fwrite(data, size, n, static_cast<std::FILE*>(file)) * size;
                   });
  CURLcode rc = curl_easy_perform(c);
  // Set on every call, so it always describes the last one.
  FLoginDenied = rc == CURLE_LOGIN_DENIED;
  if (rc == CURLE_OK) {
    FLastError.clear();
    return true;
  }
  // A stall is reported as a time-out naming the limit, e.g. "ningún byte en 60 s", not as a
  // user's cancel.
  if (FStalled) {
    FLastError = FtpErrorText(CURLE_OPERATION_TIMEDOUT, std::string(),
                              "ning\xFAn byte en " + std::to_string(StallSeconds) + " s");
    return false;
  }
  // Only a refusal counts as the server's word: after a cut data connection
  // or a time-out the last reply is one that went well ("125 ... Transfer
  // starting.").
  FLastError = FtpErrorText(rc, IsErrorReply(FLastReply) ? FLastReply : std::string(),
                            FCurl->ErrorBuffer[0] ? FCurl->ErrorBuffer : curl_easy_strerror(rc));
  return false;
}

bool TFtpClient::Connect() {
  // A second Connect first drops the previous handle and its connection.
  Disconnect();
  FCurl = std::make_unique<Curl>();
  FCurl->Handle = curl_easy_init();
  if (!FCurl->Handle) {
    FLastError = "No se pudo iniciar la biblioteca de FTP";
    FCurl.reset();
    return false;
  }
  CURL* c = FCurl->Handle;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FCurl->ErrorBuffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, TimeOutSeconds);
  curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, TimeOutSeconds);
  // One CWD of the whole folder instead of one per path part.
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  // Binary transfers, so files arrive byte for byte.
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  // "-" asks libcurl for active mode on the control connection's own address.
  if (!Passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
  if (!User.empty()) curl_easy_setopt(c, CURLOPT_USERNAME, User.c_str());
  if (!Password.empty()) curl_easy_setopt(c, CURLOPT_PASSWORD, Password.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* self) -> size_t {
    auto* client = static_cast<TFtpClient*>(self);
    // A reply line may arrive in pieces, so the bytes collect in FReplyLine until a '\n' ends the
    // line; only the last complete line is kept in FLastReply.
    std::string& line = client->FReplyLine;
    line.append(data, size * n);
    if (!line.empty() && line.back() == '\n') {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // A FEAT reply lists one feature a line: " UTF8".
      std::size_t first = line.find_first_not_of(' ');
      // Only an indented line whose text is exactly "UTF8" counts, so a reply such as "211 UTF8"
      // does not.
      if (first != std::string::npos && first > 0 && line.compare(first, std::string::npos, "UTF8") == 0)
        client->FServerUtf8 = true;
      client->FLastReply = line;
      line.clear();
    }
    return size * n;
  });
  // Unless NOPROGRESS is switched off, libcurl never calls the progress function, and then neither
  // stall watching nor OnWork would run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                   +[](void* self, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) -> int {
                     auto* client = static_cast<TFtpClient*>(self);
                     // The total is the SIZE answer once known; a report of 0 keeps the last size.
                     if (total > 0) client->FSize = total;
                     if (client->OnWork && !client->OnWork(client->FSize, done)) return 1;
                     return client->Stalled(done) ? 1 : 0;
                   });
  FFolder.clear();
  FSize = 0;
  FServerUtf8 = false;
  // FEAT tells whether the server speaks UTF-8; a server without it still serves.
  curl_slist* feat = curl_slist_append(nullptr, "*FEAT");
  curl_easy_setopt(c, CURLOPT_QUOTE, feat);
  const bool connected = Perform(Url(""), true, nullptr);
  // Removed before the list is freed, so later transfers neither repeat FEAT nor point at freed
  // memory.
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(feat);
  if (!connected) {
    // On failure the handle goes and FConnected stays false, so later calls refuse.
    FCurl.reset();
    return false;
  }
  FConnected = true;
  return true;
}

void TFtpClient::Disconnect() {
  FConnected = false;
  FCurl.reset();  // sends QUIT on the open control connection
}

bool TFtpClient::ChangeDir(const std::string& folder) {
  if (!FConnected) {
    FLastError = "No hay conexi\xF3n con el servidor";
    return false;
  }
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (!Perform(Url(f == "/" ? "/" : f + "/"), true, nullptr)) return false;
  // Stored only on success, so a failed change keeps the previous folder.
  FFolder = f;
  return true;
}

bool TFtpClient::Get(const std::string& fileName, const std::string& localPath) {
  if (!FConnected) {
    FLastError = "No hay conexi\xF3n con el servidor";
    return false;
  }
  namespace fs = std::filesystem;
  // The name given is in Windows-1252; the disk gets it in UTF-8.
  fs::path target(rtl::Cp1252ToUtf8(localPath));
  fs::path part = target;
  part += ".part";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) {
    FLastError = "No se pudo crear " + localPath;
    return false;
  }
  // Reset so that a size from an earlier file is never compared with this one.
  FSize = 0;
  // Without a CWD the name is relative to the login folder.
  std::string path = FFolder.empty() ? fileName : FFolder == "/" ? "/" + fileName : FFolder + "/" + fileName;
  bool ok = Perform(Url(path), false, out);
  // A close error counts only when the transfer itself went well, so an earlier failure's text
  // stays.
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    FLastError = "Error escribiendo " + localPath;
  }
  std::error_code ec;
  // Checked only when the server announced a size: receiving 100000 bytes of 200000 fails the
  // download, with both numbers in the text.
  if (ok && FSize > 0 && static_cast<std::int64_t>(fs::file_size(part, ec)) != FSize) {
    ok = false;
    FLastError = "Transferencia interrumpida (recibidos " + std::to_string(fs::file_size(part, ec)) + " de " +
                 std::to_string(FSize) + " bytes)";
  }
  // The target is replaced only by a complete file; on any failure the ".part" file is removed and
  // the old target is left untouched.
  if (ok) fs::rename(part, target, ec);
  if (!ok || ec) {
    fs::remove(part, ec);
    if (ok) FLastError = "No se pudo reemplazar " + localPath;
    return false;
  }
  return true;
}

}  // namespace ostrand

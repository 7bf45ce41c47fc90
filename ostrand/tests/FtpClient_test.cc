#include "ostrand/FtpClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrand {
namespace {

// Each failure libcurl reports, in our words with the detail after them; a
// refusal the program has no words for stays the server's reply.
TEST(FtpErrorTextTest, OwnTextsWithTheDetailAfterThem) {
  struct Case {
    CURLcode code;
    const char* reply;
    const char* detail;
    const char* text;
  };
  const std::vector<Case> cases = {
      {CURLE_COULDNT_CONNECT, "", "Failed to connect to 127.0.0.1 port 2121: Couldn't connect to server",
       "No se pudo conectar con el servidor (Failed to connect to 127.0.0.1 port 2121: Couldn't connect to server)"},
      {CURLE_COULDNT_RESOLVE_HOST, "", "Could not resolve host: ftp.invalid",
       "No se pudo conectar con el servidor (Could not resolve host: ftp.invalid)"},
      {CURLE_LOGIN_DENIED, "530 Authentication failed.", "Access denied: 530",
       "El servidor rechaz\xF3 el usuario o la contrase\xF1" "a (530 Authentication failed.)"},
      {CURLE_PARTIAL_FILE, "", "transfer closed with 27247488 bytes remaining to read",
       "Transferencia interrumpida (transfer closed with 27247488 bytes remaining to read)"},
      {CURLE_PARTIAL_FILE, "426 Connection closed; transfer aborted.", "Received only partial file: 100000 bytes",
       "Transferencia interrumpida (Received only partial file: 100000 bytes)"},
      {CURLE_RECV_ERROR, "", "Recv failure: Connection reset by peer",
       "Transferencia interrumpida (Recv failure: Connection reset by peer)"},
      {CURLE_ABORTED_BY_CALLBACK, "", "Callback aborted", "Transferencia cancelada por el usuario"},
      {CURLE_OPERATION_TIMEDOUT, "", "Operation timed out after 60000 milliseconds with 0 bytes received",
       "Tiempo de espera agotado (Operation timed out after 60000 milliseconds with 0 bytes received)"},
      {CURLE_FTP_ACCEPT_TIMEOUT, "", "Accept timeout occurred while waiting server connect",
       "Tiempo de espera agotado (Accept timeout occurred while waiting server connect)"},
      {CURLE_REMOTE_FILE_NOT_FOUND, "550 No such file or directory.", "The file does not exist",
       "550 No such file or directory."},
      {CURLE_WEIRD_SERVER_REPLY, "", "Weird server reply", "Falla de FTP (Weird server reply)"},
      {CURLE_COULDNT_CONNECT, "", "", "No se pudo conectar con el servidor"},
  };
  for (const auto& c : cases) EXPECT_EQ(FtpErrorText(c.code, c.reply, c.detail), c.text) << c.code;
}

}  // namespace
}  // namespace ostrand

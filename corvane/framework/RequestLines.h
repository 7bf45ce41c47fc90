// The lines of a client connection: requests (function code and record
// buffer), replies (status and record buffer) and datagrams pushed by the
// server; and the function code that a server object class answers.
#pragma once

#include <string>
#include <string_view>

namespace xar {

// Reply statuses.
constexpr int kStatusOk = 200;
constexpr int kStatusError = 400;
constexpr int kStatusUnknownRequest = 401;
constexpr int kStatusCrashed = 404;
constexpr int kStatusBusy = 405;
constexpr int kStatusOverflow = 406;
constexpr int kStatusNoBroker = 501;

// Fixed reply texts.
inline constexpr std::string_view kTextUnknownRequest = "Unknown request";
inline constexpr std::string_view kTextBusy = "Server object is busy";
inline constexpr std::string_view kTextOverflow = "Input buffer at server overflowed";
inline constexpr std::string_view kTextNoBroker = "No request broker available";

// A line without its LF, and without a CR just before it.
std::string_view StripLineEnd(std::string_view line);

// functionCode + " " + buffer + CR LF.
std::string RequestLine(std::string_view functionCode, std::string_view buffer);
// Splits a request line: the code up to the first blank, further blanks
// skipped, the rest (line end removed) as the buffer.
void ParseRequestLine(std::string_view line, std::string& functionCode, std::string& buffer);
// The same, as views into the line.
void ParseRequestLine(std::string_view line, std::string_view& functionCode, std::string_view& buffer);

// status + " " + buffer + CR LF.
std::string ReplyLine(int status, std::string_view buffer);
// The same, appended to out.
void AppendReplyLine(std::string& out, int status, std::string_view buffer);
// Splits a reply line; false when it does not start with a decimal status.
bool ParseReplyLine(std::string_view line, int& status, std::string& buffer);

// True for a line of more than two bytes that begins with "^".
bool IsDatagramLine(std::string_view line);
// Raises rtl::Exception "SendDatagramToClient: DGramType is empty" or
// "SendDatagramToClient: DGramType contains an invalid character" (only 0-9,
// A-Z, a-z and "_" are allowed).
void CheckDatagramType(std::string_view type);
// "^" + type + " " + ESC + data with ESC, CR, LF and NUL escaped + CR LF.
// REQUIRES: CheckDatagramType(type) passes.
std::string DatagramLine(std::string_view type, std::string_view data);
// Splits a datagram line: the type up to the first blank, the escape byte
// after it, the data un-escaped. False when the line does not start with "^".
bool ParseDatagramLine(std::string_view line, std::string& type, std::string& data);

// The function code of a server object class: the name upper-cased without a
// leading "TSERVEROBJECT", else "TSOBJ", else "T".
std::string FunctionCodeOfClass(std::string_view className);
// A request's code as it is compared: trimmed and upper-cased.
std::string NormalizeFunctionCode(std::string_view code);

// The 404 text: ServerObject crashed. Function "<code>". <class>: <message>,
// the code being the request's characters up to the first blank (at most 64),
// CR and LF of the text turned into blanks.
std::string ServerObjectCrashedText(std::string_view request, std::string_view className,
                                    std::string_view message);

}  // namespace xar

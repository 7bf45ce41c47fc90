// Exceptions and the string and number routines of the run-time layer.
//
// Text is std::string holding 8-bit Windows-1252 bytes. Positions follow the
// class library: Pos and Copy count from 1. Conversions that read or write a
// decimal separator take the process-wide format settings unless a settings
// record is passed explicitly (see DateTime.h for TFormatSettings).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  // The message text, byte for byte.
  std::string Message() const { return what(); }
};

#define RTL_EXCEPTION(Name, Base)            \
  class Name : public Base {                 \
   public:                                   \
    using Base::Base;                        \
  }

RTL_EXCEPTION(EConvertError, Exception);
RTL_EXCEPTION(EListError, Exception);
RTL_EXCEPTION(EStringListError, EListError);
RTL_EXCEPTION(EStreamError, Exception);
RTL_EXCEPTION(EReadError, EStreamError);
RTL_EXCEPTION(EWriteError, EStreamError);
RTL_EXCEPTION(EFCreateError, EStreamError);
RTL_EXCEPTION(EFOpenError, EStreamError);
RTL_EXCEPTION(EInOutError, Exception);
RTL_EXCEPTION(EVariantError, Exception);
RTL_EXCEPTION(EInvalidOperation, Exception);
RTL_EXCEPTION(EInvalidPointer, Exception);
RTL_EXCEPTION(EArgumentException, Exception);
RTL_EXCEPTION(ERangeError, Exception);
RTL_EXCEPTION(EIntError, Exception);
RTL_EXCEPTION(EDivByZero, EIntError);
RTL_EXCEPTION(EMathError, Exception);
RTL_EXCEPTION(EOutOfResources, Exception);
RTL_EXCEPTION(EComponentError, Exception);
RTL_EXCEPTION(EDatabaseError, Exception);
RTL_EXCEPTION(ESocketError, Exception);
RTL_EXCEPTION(EXMLDocError, Exception);
RTL_EXCEPTION(EAbort, Exception);

#undef RTL_EXCEPTION

// An operating-system error with its error number.
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, unsigned errorCode) : Exception(message), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};

struct TFormatSettings;  // DateTime.h

// ---- Integers ------------------------------------------------------------

std::string IntToStr(int64_t value);
// Upper-case hexadecimal, zero-padded on the left to at least `digits`.
std::string IntToHex(uint64_t value, int digits);

// Strict integer conversion: optional leading blanks, a sign, then decimal
// digits, or hexadecimal after "$" or "0x"; nothing may follow. Out of the
// target's range is not a number. Raises EConvertError
// "'<s>' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);

// ---- Floating point ------------------------------------------------------

// Shortest general form with 15 significant digits ("1.5", "0.0001", "1E-5",
// "1E20"), with the settings' decimal separator.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);

// Blanks around the number are ignored; a sign, digits with the settings'
// decimal separator and an optional exponent (E or e) are accepted; thousand
// separators are not. Raises EConvertError "'<s>' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
double StrToFloatDef(std::string_view s, double def, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs);

// ---- Text ----------------------------------------------------------------

// Trim removes every character up to and including the blank (controls too).
std::string Trim(std::string_view s);
// Trim's text as a view into S.
std::string_view TrimView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// UpperCase/LowerCase touch a..z / A..Z only; the Ansi forms also map the
// Windows-1252 letters (accented vowels, ñ, š, œ, ž, ÿ).
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Case tables of Windows-1252, indexed by the byte.
extern const std::array<unsigned char, 256> AnsiUpperTable;
extern const std::array<unsigned char, 256> AnsiLowerTable;
inline char AnsiUpperChar(char c) { return static_cast<char>(AnsiUpperTable[static_cast<unsigned char>(c)]); }
inline char AnsiLowerChar(char c) { return static_cast<char>(AnsiLowerTable[static_cast<unsigned char>(c)]); }

// Ordinal comparisons: <0, 0 or >0. CompareText and SameText ignore the case
// of a..z only.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Comparisons in the order a Spanish reader expects: letters first by their
// base letter (accents and case aside), then by accent, and for AnsiCompareStr
// lower case before upper case. AnsiCompareText and AnsiSameText ignore case.
// Both are total orders, suitable for sorted lists.
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
bool AnsiSameStr(std::string_view a, std::string_view b);

// 'text' with every quote doubled.
std::string QuotedStr(std::string_view s);
std::string AnsiQuotedStr(std::string_view s, char quote);
// Removes the quotes of a text that starts with `quote` and turns doubled
// quotes into one; the text ends at the closing quote. A text that does not
// start with the quote is returned unchanged.
std::string AnsiDequotedStr(std::string_view s, char quote);
// Dequotes from the start of `s` and advances `s` past the closing quote;
// an empty result and `s` unchanged when it does not start with the quote.
std::string AnsiExtractQuotedStr(std::string_view& s, char quote);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = unsigned;
// Replaces the first (or, with rfReplaceAll, every) occurrence of oldPattern,
// searching on after each inserted text. An empty pattern leaves s unchanged.
std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags);

// 1-based position of sub in s, 0 when absent or sub is empty.
int Pos(std::string_view sub, std::string_view s);
// The same, starting at 1-based position `offset` (0 when offset < 1).
int PosFrom(std::string_view sub, std::string_view s, int offset);
// Up to `count` characters from 1-based `index`; an index below 1 counts as 1.
std::string Copy(std::string_view s, int index, int count);
// Copy to the end of the text.
std::string Copy(std::string_view s, int index);
// Deletes `count` characters from 1-based `index` (nothing when index is out of range).
void Delete(std::string& s, int index, int count);
// Inserts `sub` before 1-based `index` (clamped to the text).
void Insert(std::string_view sub, std::string& s, int index);
std::string StringOfChar(char c, int count);

// ---- File names ----------------------------------------------------------
// "/" is the separator inside the program; "\" is accepted in names given to
// the Extract routines.

constexpr char PathDelim = '/';
std::string IncludeTrailingPathDelimiter(std::string_view s);
std::string ExcludeTrailingPathDelimiter(std::string_view s);
// Folder with its trailing separator ("" when the name has none).
std::string ExtractFilePath(std::string_view fileName);
// Folder without the trailing separator (except the root "/").
std::string ExtractFileDir(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
// The extension with its dot (".xml"), or "".
std::string ExtractFileExt(std::string_view fileName);
// `ext` includes its dot; "" removes the extension.
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);
// "\" becomes "/".
std::string ToUnixPath(std::string_view path);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);

// The system's text for the error number `errorCode` (an errno value) in the
// language of the user's locale as the environment names it (LC_ALL,
// LC_MESSAGES, LANG), whatever locale the process set for itself; in
// Windows-1252.
std::string SysErrorMessage(int errorCode);

}  // namespace rtl

// Text routines used everywhere: searching that skips quoted and bracketed
// text, cutting separated lists, padding, replacing, and conversions with
// defaults. Text is Windows-1252; positions count from 1. All stateless and
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

namespace common {

using rtl::IntToStr;
using rtl::StrToFloatDef;

// N blanks ("" for N <= 0).
std::string Spaces(int N);

// PosEx flags.
constexpr unsigned char pfSkipQuotes = 1;     // text in '...' or "..."
constexpr unsigned char pfSkipParens = 2;     // text in ( )
constexpr unsigned char pfSkipBrackets = 4;   // text in [ ]
constexpr unsigned char pfSkipBraces = 8;     // text in { }
constexpr unsigned char pfIgnoreCase = 16;    // Windows-1252 letters compared without case

// 1-based position of Sub in S. With Flags 0 the plain search: 0 when absent.
// With any flag: -1 when absent; quoted text is skipped at any depth,
// brackets nest, and a match never starts on a quote or on a bracket that
// opens or closes a level. An empty Sub is never found.
int PosEx(std::string_view Sub, std::string_view S, unsigned char Flags);

// Cuts the first item off a separated list: the text before the first
// separator found by PosEx (S keeps what follows the separator), or all of S
// (S becomes empty).
std::string GetParam(std::string_view Sep, std::string& S, unsigned char Flags);

std::string StrIf(bool Cond, std::string_view A, std::string_view B);
// "Si" or "No".
std::string SINOStr(bool B);

// S right-aligned in N characters: Ch added on the left; of a longer S the
// rightmost N characters are kept.
std::string RPad(std::string_view S, int N, char Ch);
std::string RJustify(std::string_view S, int N);
// S left-aligned in N characters: Ch added on the right; of a longer S the
// leftmost N characters are kept.
std::string LPad(std::string_view S, int N, char Ch);
std::string LJustify(std::string_view S, int N);

// First character of S, or Default when S is empty.
char StrToChar(std::string_view S, char Default);

// S with the first occurrence of Old replaced by New (S unchanged when Old
// is absent or empty).
std::string Replace(std::string_view Old, std::string_view New, std::string_view S);
// Replaces while Old still occurs, each pass finding the first occurrence.
// Raises rtl::EArgumentException when Old is empty or New contains Old (the
// replacing would never end).
std::string ReplaceAll(std::string_view Old, std::string_view New, std::string_view S);

// True when every character of S is one of CharSet's (true for an empty S).
bool StrInSet(std::string_view S, std::string_view CharSet);

// S as a number with the process's decimal separator, or Default.
double StrToFloatDef(std::string_view S, double Default);

// S trimmed and upper-cased (a to z only): "S" "T" "V" "1" "Y" "SIM" "SI"
// "YES" "TRUE" "VERDADERO" "ON" give true; "N" "F" "0" "NãO" "NÃO" "NO"
// "FALSE" "FALSO" "OFF" give false; anything else gives Default.
bool StrToBoolean(std::string_view S, bool Default);

// The decimal text of Value zero-padded on the left to Digits characters; a
// longer text is kept whole. A negative value is "-" followed by the padded
// digits, the sign counted within Digits ("-0042" for -42 in 5).
std::string IntToStrZero(int32_t Value, int Digits);
std::string IntToStr(int64_t Value, int Digits);

// ---- Command-line routines ----------------------------------------------

// Cuts Text into pieces with GetParam(Sep, Flags) and appends each to List.
// An empty text adds nothing; "A;" gives one piece.
void StrToList(std::string_view Text, std::string_view Sep, rtl::TStrings& List, unsigned char Flags);
// Cuts the next piece of Text (GetParam with flags 15) and reads it as an
// integer (leading blanks, "$" for hexadecimal); anything else gives Default.
int32_t GetIntParam(std::string_view Sep, std::string& Text, int32_t Default);
// Cuts the next piece of Text (GetParam with flags 15) and decodes it with
// ParseStrLiteral.
void GetStrParam(std::string_view Sep, std::string& Text, std::string& Value);
// Decodes a literal: "..." gives the text between the double quotes (the
// closing one may be missing); text starting with ' or # is a run of quoted
// parts ('' inside stands for ') and character codes (#13, #$0D), ending at
// the first character outside them (EndPos, 1-based, names it; 0 when the
// whole text was read); any other text is taken as it is. "#$" without a
// hexadecimal digit raises rtl::EConvertError.
void ParseStrLiteral(std::string_view Text, int& EndPos, std::string& Value);

// ---- Service-side routines ----------------------------------------------

// Text := Text + Sep + Item, or Item when Text is empty.
void AddParam(std::string_view Sep, std::string_view Item, std::string& Text);
// When Flag: AddParam(" AND ", "(" + Condition + ")", Filter).
void AddCondition(std::string_view Condition, std::string& Filter, bool Flag);
// Character i (from 1) XOR the low 8 bits of i; its own inverse.
std::string XorPosStr(std::string_view Text);
// Replaces each Open + name + Close by the value of name in Values (looked up
// as Values.IndexOfName does); unknown names, empty markers and an unclosed
// marker stay as written; values are not expanded again.
std::string ExpandMacros(std::string_view Text, const rtl::TStrings& Values, char Open, char Close);

// I/O result codes of the file routines (the numbers the run-time library
// reports on Windows).
constexpr int ioFileNotFound = 2;
constexpr int ioPathNotFound = 3;
constexpr int ioTooManyOpenFiles = 4;
constexpr int ioAccessDenied = 5;
constexpr int ioDiskReadError = 100;
constexpr int ioDiskWriteError = 101;

// The whole file's bytes into Text; 0 when done, else an I/O code (Text
// empty when the file cannot be opened).
int LoadStrFromFile(const std::string& FileName, std::string& Text);
// Creates or truncates the file and writes Text's bytes; 0 when done.
int SaveStrToFile(const std::string& FileName, std::string_view Text);

}  // namespace common

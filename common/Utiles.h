// Character-buffer and padding helpers of the platform's field encodings,
// and the platform's form of a version number. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// At most N characters of Buffer from the 0-based offset Desde, stopping at
// the next NUL ("" when Desde lies past the buffer).
std::string icopy(std::string_view Buffer, int Desde, int N);
// N characters from the 1-based position Desde, NULs included; never past
// the end of Buffer.
std::string xcopy(std::string_view Buffer, int Desde, int N);
// S with "0" added on the left up to N characters; a longer S unchanged.
std::string InsertCeros(std::string_view S, int N);
// N copies of Ch.
std::string replicate(char Ch, int N);
// S trimmed; when shorter than N, zeros on the left up to N; otherwise its
// first N characters.
std::string padceros(std::string_view S, int N);
// Every character equal to the one-character text Uno replaced by Otro
// (which may be empty); S unchanged when Uno is empty.
std::string unoporotro(std::string_view S, std::string_view Uno, std::string_view Otro);
// Copies S into Dest without a terminator and returns Dest. Raises
// rtl::ERangeError when S is longer than DestSize.
char* StrPMove(char* Dest, std::size_t DestSize, std::string_view S);
// The platform's 8-character version: the first two items before "." and
// the rest up to the first blank, each right-aligned in 2 characters (a
// longer item keeps its last 2), joined by blanks: "7.10.3" -> " 7 10  3".
std::string VersionToVORTEN(std::string_view Version);

}  // namespace common

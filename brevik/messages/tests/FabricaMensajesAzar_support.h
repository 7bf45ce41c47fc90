// Randomized parsing of received texts, shared by the randomized test and the
// fuzz target.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace brevik {

// Valid lines to start from: logins, layouts, a header, a signed text.
std::vector<std::string> TextosSemilla();
// One to four random edits: byte flips, insertions, cuts, a new length prefix,
// a signature trailer.
void Mutar(std::string& Texto, std::mt19937& Azar);
// Parses Texto through a factory that knows 7000, 7020 and a few header-only
// codes, and aborts when the outcome breaks the factory's promises: a
// message in the parsed state whose text holds its length prefix, or nullptr
// with an error text exactly when the code is registered.
void ParsearTextoAzar(const std::string& Texto);

}  // namespace brevik

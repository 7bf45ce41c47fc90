// The batch splitter of the connection layer: a script cut at its "GO"
// separator lines into the batches that are sent one by one.
//
// A separator is "go" in any letter case with a line break (CR LF), a tab or a
// blank on each side, except a tab on both sides. Separators are normalised
// to " GO " (the seven patterns "\r\ngo\r\n", "\r\ngo\t", "\tgo\r\n",
// "\r\ngo ", " go\r\n", "\tgo ", " go\t" and then " go ", replaced in this
// order), then each batch runs from the trimmed remaining text up to and
// including the blank before "GO"; the last batch is the trimmed rest with a
// blank appended, and a blank batch ends the list. A "go" inside a string
// literal, a bracketed or double-quoted name, or a comment never separates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deploy {

// The batches of a script, in order, each as it is sent.
std::vector<std::string> SplitBatches(std::string_view script);

// The same, always through the literal replacements (no fast path); the two
// give the same batches for every text.
std::vector<std::string> SplitBatchesByReplacing(std::string_view script);

// The script with its separators normalised to " GO " (outside literals,
// names and comments), and where in it the protected stretches lie.
struct TNormalizedScript {
  std::string Text;
  // [begin, end) stretches of Text that are literals, names or comments
  std::vector<std::pair<size_t, size_t>> Protected;
  // The first " GO " at or after `from` outside the protected stretches; npos when none.
  size_t FindSeparator(size_t from) const;
};
TNormalizedScript NormalizeSeparators(std::string_view script);

}  // namespace deploy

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

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace deploy {

// The batches of a script, in order, each as it is sent.
std::vector<std::string> SplitBatches(std::string_view script);
// The same handed to `fn` one by one (the text is valid during the call).
void ForEachBatch(std::string_view script, const std::function<void(const std::string&)>& fn);

// A batch as a stretch [first, second) of a text, sent with a blank appended.
using TBatchRange = std::pair<size_t, size_t>;

// A text's batches cut once, for scripts that hold the text whole. Valid
// only when they are that stretch's batches wherever it stands: the text
// cuts without the literal replacements, leaves nothing but blanks after its
// last separator (so no literal, name or comment stays open), and starts with
// neither "g" nor a line feed (no separator borrows a line break from before it).
struct TPreCutBatches {
  bool Valid = false;
  std::vector<TBatchRange> Batches;  // within the text
};
TPreCutBatches PreCutBatches(std::string_view text);

// Stretches of a script whose batches were cut beforehand, in order and apart.
class TBatchCuts {
 public:
  // The text of `cut` stands at [at, at + size) of the script.
  void Add(size_t at, size_t size, const TPreCutBatches& cut);
  void Clear();
  bool Empty() const { return stretches_.empty(); }
  // Added to every offset to place it in the script handed with the cuts.
  ptrdiff_t Shift = 0;

 private:
  friend void ForEachBatch(std::string_view, const TBatchCuts&, const std::function<void(const std::string&)>&);
  struct TStretch {
    size_t Begin, End, First, Count;  // Count ranges of ranges_ from First
  };
  std::vector<TStretch> stretches_;
  std::vector<TBatchRange> ranges_;  // offsets as added
};

// ForEachBatch over a script with stretches cut beforehand: the same batches
// in the same order, those stretches not scanned again. The text around them
// is cut piece by piece when that gives the batches of the whole, else the
// whole script is cut as ForEachBatch does; nothing is handed on before that
// is known.
void ForEachBatch(std::string_view script, const TBatchCuts& known,
                  const std::function<void(const std::string&)>& fn);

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

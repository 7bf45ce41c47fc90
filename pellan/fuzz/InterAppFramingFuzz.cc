// libFuzzer entry: a request of the inter-process channel as a listener
// receives it. The first byte sets the size of the pieces the rest arrives
// in; fed whole or in pieces, the request ends the same: still partial, or
// complete with the same block size and text, or refused for the same reason.
// A complete text is the announced length and fits its block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pellan/InterProcessTools.h"
#include "pellan/fuzz/FuzzFail.h"

using pellan::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  pellan::TInterAppRequest whole, pieces;
  whole.Feed(input);
  for (std::size_t at = 0; at < input.size(); at += chunk) pieces.Feed(input.substr(at, chunk));
  if (whole.State() != pieces.State()) Fail("whole and pieces end in different states");
  if (whole.Why() != pieces.Why()) Fail("refused for [" + whole.Why() + "] and [" + pieces.Why() + "]");
  if (whole.Size() != pieces.Size() || whole.Text() != pieces.Text()) Fail("whole and pieces differ");
  if (whole.State() == pellan::TInterAppRequest::rqComplete) {
    const std::uint32_t length = static_cast<std::uint8_t>(input[8]) | static_cast<std::uint8_t>(input[9]) << 8 |
                                 static_cast<std::uint8_t>(input[10]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(input[11])) << 24;
    if (whole.Text() != input.substr(12, length)) Fail("the text is not the announced bytes");
    if (whole.Size() == 0 || whole.Size() > pellan::kMaxInterAppSize || length >= whole.Size())
      Fail("a complete request out of range");
  }
  return 0;
}

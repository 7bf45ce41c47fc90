// Shared by the stream targets: read the input; what reads is written, read
// and written again, and must then read back to the bytes written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace xar::fuzz {

inline void Dump(const char* what, const std::string& bytes) {
  std::fprintf(stderr, "%s:", what);
  for (unsigned char c : bytes) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
}

// Read(std::string_view, rtl::Variant&) raises rtl::EReadError for bad input;
// Write(std::string&, const rtl::Variant&).
template <class Read, class Write>
int RoundTrip(const std::uint8_t* data, std::size_t size, Read read, Write write, const char* what) {
  rtl::Variant v;
  try {
    read(std::string_view(reinterpret_cast<const char*>(data), size), v);
  } catch (const rtl::EReadError&) {
    return 0;
  }
  // A text may change form once: an 8-bit text with letters past ASCII is
  // written as UTF-8 and reads back as a wide text. After that the bytes hold.
  std::string once, twice, thrice;
  write(once, v);
  rtl::Variant again;
  read(once, again);
  write(twice, again);
  read(twice, again);
  write(thrice, again);
  if (twice != thrice) {
    Dump("written", twice);
    Dump("written again", thrice);
    std::fprintf(stderr, "%s does not read back as written\n", what);
    std::abort();
  }
  return 0;
}

}  // namespace xar::fuzz

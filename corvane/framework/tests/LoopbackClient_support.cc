#include "corvane/framework/tests/LoopbackClient.h"

namespace xar::test {

std::string Rec(std::initializer_list<std::string> fields) {
  std::string r = "\x7F\x12\x14";
  for (const auto& f : fields) r += f + "\x12";
  return r + "\x14\x14";
}

}  // namespace xar::test

// A raw connection to the data service's port that has read the greeting
// the service sends first, so that the next line read is a reply.
#pragma once

#include <cstdint>
#include <string>

#include "corvane/framework/tests/LoopbackClient.h"

namespace corvane::testsupport {

inline const std::string kGreeting = "Bienvenido al servidor de datos comunes\r\n";

class ServiceConnection : public xar::test::LoopbackClient {
 public:
  explicit ServiceConnection(std::uint16_t port) : LoopbackClient(port), Greeting(ReadLine()) {}
  const std::string Greeting;  // the first line the service sent
};

}  // namespace corvane::testsupport

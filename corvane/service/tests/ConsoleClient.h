// A console of the service over loopback, logged in with the built-in
// credentials, for the integration tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "corvane/framework/tests/LoopbackClient.h"

namespace corvane::testsupport {

inline std::unique_ptr<xar::test::LoopbackClient> LoggedInConsole(std::uint16_t Port) {
  auto c = std::make_unique<xar::test::LoopbackClient>(Port);
  EXPECT_EQ(c->ReadLine(), "100 Welcome to the darkportal\r\n");
  c->Send("Login Owner graspetulkhevw\r\n");
  EXPECT_EQ(c->ReadLine(), "Login correcto\r\n");
  EXPECT_EQ(c->ReadLine(), "200 OK\r\n");
  return c;
}

}  // namespace corvane::testsupport

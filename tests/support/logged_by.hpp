#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace noxa::testing {

// Runs `call` and answers what it wrote to standard error (the shell's log).
template <typename Call>
std::string logged_by(Call&& call) {
  ::testing::internal::CaptureStderr();
  std::forward<Call>(call)();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace noxa::testing

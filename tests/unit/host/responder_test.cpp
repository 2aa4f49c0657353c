/*
 * Checks that a responder reports one outcome, whether eight threads race to settle it or it is
 * destroyed unsettled. The callbacks write to locals declared outside the responder's scope, so
 * the results can be read after its destructor has run.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/command.hpp"

namespace noxa::host {
namespace {

TEST(Responder, SettlesExactlyOnceAcrossThreads) {
  std::atomic<int> settles = 0;
  {
    Responder responder([&](bool, nlohmann::json) { ++settles; });
    std::vector<std::thread> racers;
    for (int index = 0; index < 8; ++index) {
      racers.emplace_back([&responder, index] {
        if (index % 2 == 0)
          responder.resolve(index);
        else
          responder.reject("no");
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_TRUE(responder.is_settled());
  }
  // Read after the scope closes, so a second settlement made by the destructor would be counted
  // too.
  EXPECT_EQ(settles.load(), 1);
}

TEST(Responder, DroppedUnsettledRejectsOnce) {
  bool resolved = true;
  nlohmann::json value;
  int settles = 0;
  {
    Responder responder([&](bool was_resolved, nlohmann::json answer) {
      resolved = was_resolved;
      value = std::move(answer);
      ++settles;
    });
    Responder moved = std::move(responder);  // the moved-from one must not settle
  }
  EXPECT_EQ(settles, 1);
  EXPECT_FALSE(resolved);
  EXPECT_EQ(value, "the shell dropped this call");
}

}  // namespace
}  // namespace noxa::host

/*
 * Exercises a store that holds one shared value per type: first add, get and clear on one thread,
 * then eight threads racing on get_or_add. Lifetimes are observed through a flag that a destructor
 * sets.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/state_store.hpp"

namespace noxa::host {
namespace {

struct Flag {
  bool* dropped;
  ~Flag() { *dropped = true; }
};

TEST(StateStore, KeepsTheFirstValueOfATypeAndDropsASecond) {
  StateStore store;
  bool first_dropped = false;
  bool second_dropped = false;
  EXPECT_TRUE(store.add(std::make_shared<Flag>(&first_dropped)));
  EXPECT_FALSE(store.add(std::make_shared<Flag>(&second_dropped)));
  EXPECT_TRUE(second_dropped);
  EXPECT_FALSE(first_dropped);
  EXPECT_EQ(store.get<Flag>()->dropped, &first_dropped);
  EXPECT_EQ(store.get<int>(), nullptr);
  store.clear();
  EXPECT_TRUE(first_dropped);
}

TEST(StateStore, GetOrAddMakesOneValueThatEveryCallerShares) {
  StateStore store;
  struct Counter {
    int value = 0;
  };
  std::vector<std::shared_ptr<Counter>> seen(8);
  std::vector<std::thread> callers;
  // Each thread writes only its own slot, and the vector is sized beforehand so that no reference
  // moves; the joins come before any slot is read.
  for (auto& slot : seen) callers.emplace_back([&store, &slot] { slot = store.get_or_add<Counter>(); });
  for (auto& caller : callers) caller.join();
  for (const auto& each : seen) EXPECT_EQ(each, seen.front());
  EXPECT_EQ(store.get<Counter>(), seen.front());
  EXPECT_FALSE(store.add(std::make_shared<Counter>()));
}

}  // namespace
}  // namespace noxa::host

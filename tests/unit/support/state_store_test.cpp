/*
 * Checks that a StateStore holds one value per type, refuses a second, and releases what it holds
 * on clear.
 */
#include <gtest/gtest.h>

#include "host/state_store.hpp"

namespace noxa::host {
namespace {

// Reports its own destruction through the pointer, showing when the last owner lets go.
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

}  // namespace
}  // namespace noxa::host

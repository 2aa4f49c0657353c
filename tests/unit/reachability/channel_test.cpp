#include <thread>

#include <gtest/gtest.h>

#include "core/reachability/channel.hpp"

namespace noxa::reachability {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Channel, TellsAValueADeadlineAndGoneSendersApart) {
  auto [sender, receiver] = make_channel<bool>();
  // Nothing sent and a sender alive: the deadline (already passed) ends the wait.
  EXPECT_EQ(receiver.receive_until(Clock::now()).end, ReceiveEnd::deadline_passed);
  sender.send(true);
  const auto received = receiver.receive_until(Clock::now());
  ASSERT_EQ(received.end, ReceiveEnd::value);
  EXPECT_TRUE(*received.value);
  // A value sent before the last sender went is still delivered, then the end is reported.
  sender.send(false);
  sender.reset();
  const auto last = receiver.receive_until(Clock::now() + std::chrono::hours(1));
  ASSERT_EQ(last.end, ReceiveEnd::value);
  EXPECT_FALSE(*last.value);
  EXPECT_EQ(receiver.receive_until(Clock::now() + std::chrono::hours(1)).end, ReceiveEnd::senders_gone);
}

TEST(Channel, AWaitEndsWhenTheLastCopyOfTheSenderIsDroppedOnAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  std::thread holder([copy = Sender<int>(sender)]() mutable { copy.reset(); });
  sender.reset();
  // Without a deadline worth the name, only the drop of both senders can end this wait.
  EXPECT_EQ(receiver.receive_until(Clock::now() + std::chrono::hours(1)).end, ReceiveEnd::senders_gone);
  holder.join();
}

TEST(Channel, ASendAfterTheReceiverIsGoneIsHarmless) {
  std::optional<Sender<int>> late;
  {
    auto [sender, receiver] = make_channel<int>();
    late.emplace(sender);
  }
  late->send(1);
  late.reset();
}

}  // namespace
}  // namespace noxa::reachability

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace noxa::reachability {

// How a receive on a channel ended.
enum class ReceiveEnd { value, deadline_passed, senders_gone };

template <typename Value>
struct Received {
  ReceiveEnd end;
  std::optional<Value> value;  // set when `end` is `value`
};

namespace channel_detail {

template <typename Value>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Value> values;
  std::size_t senders = 0;
};

}  // namespace channel_detail

// The sending end of a one-way channel. Copies are further senders; the receiver learns
// that every sender has gone once the last copy is destroyed. A send after the receiver
// has given up is kept in the shared state and dropped with it.
template <typename Value>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<Value>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { reset(); }

  void send(Value value) {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->values.push_back(std::move(value));
    }
    shared_->changed.notify_all();
  }

  // Drops this sending end now rather than at the end of its scope.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

 private:
  std::shared_ptr<channel_detail::Shared<Value>> shared_;
};

// The receiving end of a one-way channel.
template <typename Value>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<Value>> shared) : shared_(std::move(shared)) {}

  // Waits for the next value until the deadline. A value that is already there is taken
  // even when the deadline has passed or every sender has gone.
  Received<Value> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      if (!shared_->values.empty()) {
        Value value = std::move(shared_->values.front());
        shared_->values.pop_front();
        return {ReceiveEnd::value, std::move(value)};
      }
      if (shared_->senders == 0) return {ReceiveEnd::senders_gone, std::nullopt};
      if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (!shared_->values.empty()) continue;
        return {shared_->senders == 0 ? ReceiveEnd::senders_gone : ReceiveEnd::deadline_passed, std::nullopt};
      }
    }
  }

 private:
  std::shared_ptr<channel_detail::Shared<Value>> shared_;
};

template <typename Value>
std::pair<Sender<Value>, Receiver<Value>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<Value>>();
  return {Sender<Value>(shared), Receiver<Value>(shared)};
}

}  // namespace noxa::reachability

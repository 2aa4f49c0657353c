#pragma once

#include <functional>
#include <utility>

namespace noxa::host {

// A listener registration that removes itself when it dies (or when `reset` is called).
// Move-only. A default-constructed subscription holds nothing.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  // Keeps the listener for the life of the process (the main window's listeners).
  void keep_forever() { cancel_ = nullptr; }

 private:
  std::function<void()> cancel_;
};

}  // namespace noxa::host

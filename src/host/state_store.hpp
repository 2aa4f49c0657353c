#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace noxa::host {

// The application's typed state: at most one value of each type, looked up by type,
// living as long as the application. Thread-safe.
class StateStore {
 public:
  // Adds the value unless one of its type is already there; answers whether it was added.
  // A refused value is dropped at once.
  template <typename Value>
  bool add(std::shared_ptr<Value> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(Value)), std::move(value)).second;
  }

  // The value of this type, made (default-constructed, under the store's lock) when there is
  // none yet, so that concurrent first callers share one.
  template <typename Value>
  std::shared_ptr<Value> get_or_add() {
    std::lock_guard lock(mutex_);
    const std::type_index type(typeid(Value));
    if (const auto found = values_.find(type); found != values_.end()) return std::static_pointer_cast<Value>(found->second);
    auto made = std::make_shared<Value>();
    values_.emplace(type, made);
    return made;
  }

  template <typename Value>
  std::shared_ptr<Value> get() const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::type_index(typeid(Value)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<Value>(found->second);
  }

  // Drops every value (the application is ending).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(values_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace noxa::host

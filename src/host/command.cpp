/*
 * Settles a page's call at most once: whichever caller first takes the callback out of the shared
 * state runs it, and later callers find it empty.
 */
#include "host/command.hpp"

#include <mutex>

namespace noxa::host {

struct Responder::Shared {
  std::mutex mutex;
  Settle settle;  // emptied by the first settle
};

Responder::Responder(Settle settle) : shared_(std::make_shared<Shared>()) {
  shared_->settle = std::move(settle);
}

Responder::~Responder() {
  // A moved-from responder has a null `shared_`, so it rejects nothing.
  if (shared_ && !is_settled()) reject("the shell dropped this call");
}

void Responder::resolve(nlohmann::ordered_json value) {
  if (!shared_) return;
  Settle settle;
  {
    std::lock_guard lock(shared_->mutex);
    settle = std::exchange(shared_->settle, nullptr);
  }
  // Runs after the lock is released, so a callback that asks `is_settled` cannot deadlock.
  if (settle) settle(true, std::move(value));
}

void Responder::reject(nlohmann::ordered_json value) {
  if (!shared_) return;
  Settle settle;
  {
    std::lock_guard lock(shared_->mutex);
    settle = std::exchange(shared_->settle, nullptr);
  }
  if (settle) settle(false, std::move(value));
}

bool Responder::is_settled() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return !shared_->settle;
}

}  // namespace noxa::host

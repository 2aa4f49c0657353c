#include "platform/linux/urgency_pacing.hpp"

namespace noxa::platform {

UrgencyPacing::Step UrgencyPacing::want(bool urgent, Clock::time_point now) {
  if (urgent != wanted_) {
    wanted_ = urgent;
    wanted_since_ = now;
  }
  if (wanted_ == applied_) return {};
  const Clock::time_point due = wanted_ ? (last_cleared_ ? *last_cleared_ + GAP : now) : wanted_since_ + GAP;
  if (due <= now) return {.apply_now = true};
  // Rounded up, so that the next look never comes a moment too soon and waits once more.
  return {.delay = std::chrono::ceil<std::chrono::milliseconds>(due - now)};
}

void UrgencyPacing::applied(Clock::time_point now) {
  applied_ = wanted_;
  if (!applied_) last_cleared_ = now;
}

}  // namespace noxa::platform

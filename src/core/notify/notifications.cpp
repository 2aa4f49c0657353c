#include "core/notify/notifications.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "host/platform_texts.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"

namespace noxa::notify {
namespace {

// The application's notification slots and its one-time binding. Kept in the application's
// state: one per application, shared by every notification's callback, which may outlive
// the call that posted it.
struct NotificationSlots {
  std::atomic<unsigned> pending = 0;
  std::once_flag binding;
};

// One reserved slot. It is given back exactly once: when the notification's wait ends, or
// when the host drops the wait without ending it (the application is going away).
class SlotLease {
 public:
  explicit SlotLease(std::shared_ptr<NotificationSlots> slots) : slots_(std::move(slots)) {}
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  ~SlotLease() { release(); }
  void release() {
    if (slots_) slots_->pending.fetch_sub(1);
    slots_.reset();
  }

 private:
  std::shared_ptr<NotificationSlots> slots_;
};

bool reserve(NotificationSlots& slots) {
  unsigned seen = slots.pending.load();
  while (seen < MAX_PENDING_NOTIFICATIONS) {
    if (slots.pending.compare_exchange_weak(seen, seen + 1)) return true;
  }
  return false;
}

std::optional<NotificationOutcome> outcome_of(host::NotificationResponse response, bool has_buttons) {
  switch (response) {
    case host::NotificationResponse::clicked:
      return NotificationOutcome::clicked;
    case host::NotificationResponse::accepted:
      return has_buttons ? NotificationOutcome::accepted : NotificationOutcome::clicked;
    case host::NotificationResponse::declined:
      if (has_buttons) return NotificationOutcome::declined;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status post_notification(host::Application& application, NotificationRequest request, ResponseCallback on_response) {
  const auto slots = application.state().get_or_add<NotificationSlots>();
  if (!reserve(*slots)) {
    return failure(std::to_string(MAX_PENDING_NOTIFICATIONS) + " notifications are already waiting on a click; this one was dropped");
  }
  auto lease = std::make_shared<SlotLease>(slots);

  std::call_once(slots->binding, [&] {
    application.notifications().bind(request.identifier, [identifier = request.identifier](Status bound) {
      if (!bound) log_line("could not bind notifications to " + identifier + ": " + bound.error());
    });
  });

  host::NotificationContent content;
  content.title = request.title;
  content.subtitle = request.subtitle;
  content.body = request.body;
  if (request.buttons) content.buttons = host::NotificationContent::Buttons{request.buttons->first, request.buttons->second};
  content.silent = request.silent;
  content.application_identifier = request.identifier;
  content.application_name = std::string(settings::PRODUCT_NAME);
  const bool has_buttons = request.buttons.has_value();
  application.notifications().send(std::move(content),
                                   [lease, has_buttons, on_response = std::move(on_response)](host::NotificationEnd end) {
                                     // The slot is free before anything the response leads to runs.
                                     lease->release();
                                     if (end.failure) {
                                       log_line(std::string(platform_texts::notification_failed()) + *end.failure);
                                       return;
                                     }
                                     if (!end.response || !on_response) return;
                                     if (const auto outcome = outcome_of(*end.response, has_buttons)) on_response(*outcome);
                                   });
  return {};
}

}  // namespace noxa::notify

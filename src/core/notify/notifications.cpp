/*
 * Posts desktop notifications and leads the end of each one back to the callback given with it.
 * Posting enters a wait in a bounded table and sends the notification under the same lock; when
 * the desktop reports an end, the wait is taken out by its key and its callback may run. Answer,
 * withdrawal and eviction all remove the entry, so whichever comes first wins and the others find
 * nothing. The tables live in the application's state and are shared by the callbacks still
 * pending.
 */
#include "core/notify/notifications.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/platform_texts.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"
#include "support/log_throttle.hpp"

namespace noxa::notify {
namespace {

// Without buttons there is nothing to accept or decline: an acceptance then counts as a click, and
// a decline has no outcome, so the callback is not called.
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

// How one wait ended, on the UI thread. The wait leaves its table before anything the
// response leads to runs; one that has left already (withdrawn, or the oldest of a full
// table) answers nothing.
void wait_ended(NotificationWaits& waits, NotificationKey key, host::NotificationEnd end) {
  // The lock is released once take returns, so the callback below may itself post or withdraw a
  // notification without deadlocking.
  auto wait = waits.take(key);
  if (!wait) return;
  if (end.failure) {
    waits.failure_lines.log(std::string(platform_texts::notification_failed()) + *end.failure);
    return;
  }
  // No response means a dismissal. The callback is tested as well, because calling an empty
  // std::function throws.
  if (!end.response || !wait->on_response) return;
  if (const auto outcome = outcome_of(*end.response, wait->has_buttons)) wait->on_response(*outcome);
}

}  // namespace

NotificationWaits::NotificationWaits(LogThrottle::Now log_clock) : failure_lines(std::chrono::seconds(1), std::move(log_clock)) {}

NotificationWaits::Admitted NotificationWaits::admit(
    NotificationPool pool, Wait wait, const std::function<void(NotificationKey, std::optional<NotificationKey>)>& tell_desktop) {
  std::lock_guard lock(mutex_);
  auto& table = table_of(pool);
  Admitted admitted;
  // Both pools draw from this one counter, so a key is unique across the two tables, which lets
  // take search by key alone. The first key is 1, so 0 is not given out.
  admitted.key = ++last_key_;
  std::optional<NotificationKey> evicted_key;
  // At the bound one entry leaves before one enters: with 64 page waits, the lowest key goes, the
  // table drops to 63 and the new wait makes it 64 again.
  if (table.size() >= bound_of(pool)) {
    const auto oldest = table.begin();
    evicted_key = oldest->first;
    admitted.evicted = std::move(oldest->second);
    table.erase(oldest);
  }
  table.emplace(admitted.key, std::move(wait));
  // The wait is already in the table at this point, so an answer arriving on another thread blocks
  // in take until the lock is free and then finds it.
  tell_desktop(admitted.key, evicted_key);
  return admitted;
}

std::optional<NotificationWaits::Wait> NotificationWaits::take(NotificationKey key) {
  std::lock_guard lock(mutex_);
  for (auto* table : {&page_, &downloads_}) {
    if (const auto found = table->find(key); found != table->end()) {
      Wait wait = std::move(found->second);
      table->erase(found);
      return wait;
    }
  }
  return std::nullopt;
}

std::size_t NotificationWaits::waiting(NotificationPool pool) {
  std::lock_guard lock(mutex_);
  return table_of(pool).size();
}

std::map<NotificationKey, NotificationWaits::Wait>& NotificationWaits::table_of(NotificationPool pool) {
  return pool == NotificationPool::page ? page_ : downloads_;
}

std::size_t NotificationWaits::bound_of(NotificationPool pool) {
  return pool == NotificationPool::page ? MAX_WAITING_NOTIFICATIONS : MAX_WAITING_DOWNLOAD_NOTIFICATIONS;
}

Result<NotificationKey> post_notification(host::Application& application, NotificationRequest request, ResponseCallback on_response) {
  const auto waits = application.state().get_or_add<NotificationWaits>();
  // Only the first request's identifier is bound. A failure reported to the callback does not
  // reset the flag, so later notifications do not try again.
  std::call_once(waits->binding, [&] {
    application.notifications().bind(request.identifier, [identifier = request.identifier](Status bound) {
      if (!bound) log_line("could not bind notifications to " + identifier + ": " + bound.error());
    });
  });

  host::NotificationContent content;
  content.title = std::move(request.title);
  content.subtitle = std::move(request.subtitle);
  content.body = std::move(request.body);
  if (request.buttons) content.buttons = host::NotificationContent::Buttons{request.buttons->first, request.buttons->second};
  content.silent = request.silent;
  content.application_identifier = request.identifier;
  content.application_name = std::string(settings::PRODUCT_NAME);
  auto& desktop = application.notifications();
  // The lambda may capture by reference because admit runs it before returning. An evicted wait is
  // destroyed with `admitted` at the end of this function, after the lock is gone.
  const auto admitted = waits->admit(
      request.pool,
      NotificationWaits::Wait{std::move(on_response), request.buttons.has_value()},
      [&](NotificationKey key, std::optional<NotificationKey> evicted) {
        // The oldest wait ends as a dismissal would: nobody hears of it, and
        // its notification stays wherever the desktop keeps it.
        if (evicted) desktop.forget(*evicted);
        // The callback shares ownership of the tables, so they outlast this call. A failure to
        // show the notification arrives here later and is logged by wait_ended; it is not part of
        // the returned result.
        desktop.send(key, std::move(content), [waits, key](host::NotificationEnd end) { wait_ended(*waits, key, std::move(end)); });
      });
  return admitted.key;
}

void withdraw_notification(host::Application& application, NotificationKey key) {
  const auto waits = application.state().get_or_add<NotificationWaits>();
  // Out of the table first, so an answer that crosses the withdrawal finds nobody.
  auto wait = waits->take(key);
  if (!wait) return;
  application.notifications().withdraw(key);
}

std::size_t waiting_notifications(host::Application& application, NotificationPool pool) {
  // Makes empty tables when nothing has been posted yet, so the count is then 0.
  return application.state().get_or_add<NotificationWaits>()->waiting(pool);
}

}  // namespace noxa::notify

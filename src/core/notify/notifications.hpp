#pragma once

// Native notifications and the launcher badge. A page asks for a notification with
// noxa_notify; the desktop shows it, and a click brings the main window forward and routes
// the page to the notification's target. A waiting notification holds no thread, only an
// entry in a bounded table of waits: when the table is full, the oldest wait ends as a
// dismissal would (its notification may stay in the desktop's list, answering nobody), so
// notifications nobody ever answers cannot pile up and never block a new one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.hpp"
#include "host/application.hpp"
#include "host/notifications.hpp"
#include "support/log_throttle.hpp"
#include "support/result.hpp"

namespace noxa::notify {

// How many waits each table keeps: the page's (its notifications, its rings, the
// self-test's) and the downloads' own, so that files arriving never take the page's room.
inline constexpr std::size_t MAX_WAITING_NOTIFICATIONS = 64;
inline constexpr std::size_t MAX_WAITING_DOWNLOAD_NOTIFICATIONS = 4;

enum class NotificationOutcome { clicked, accepted, declined };

// Which table of waits a notification takes its entry from.
enum class NotificationPool { page, downloads };

using NotificationKey = host::NotificationKey;

struct NotificationRequest {
  std::string title;
  std::optional<std::string> subtitle;
  std::string body;
  // (accept label, decline label): both or neither. noxa_notify never sets them.
  std::optional<std::pair<std::string, std::string>> buttons;
  bool silent = false;
  std::string identifier;  // the application identifier, for the one-time binding
  NotificationPool pool = NotificationPool::page;
};

// Called at most once, with the user's response; dropped uncalled when the response maps
// to no outcome (a dismissal), the notification failed, or its wait ended first (withdrawn,
// or the oldest of a full table).
using ResponseCallback = std::function<void(NotificationOutcome)>;

// The application's waiting notifications, one table per pool, and its one-time binding.
// Kept in the application's state: one per application (made by the first notification
// unless a test adds its own), shared by every notification's callback, which may outlive
// the call that posted it. A table is ordered by key, and keys only grow, so its first
// entry is its oldest.
class NotificationWaits {
 public:
  // One notification waiting for the user: what its answer does.
  struct Wait {
    ResponseCallback on_response;
    bool has_buttons = false;
  };
  struct Admitted {
    NotificationKey key = 0;
    std::optional<Wait> evicted;  // dropped by the caller, outside the lock
  };

  explicit NotificationWaits(LogThrottle::Now log_clock = &LogThrottle::Clock::now);

  // Enters a wait under a new key. When the table is full its oldest wait leaves first.
  // The look at the size and the entry are one step under the lock, so callers on many
  // threads at once never take more than the table holds. `tell_desktop` gets the new key
  // and the key that left, if any, under the same lock: the desktop hears of a notification
  // before it can be told to let it go, whichever caller evicts it. It only posts to the
  // desktop, never waits for it and never calls back in place.
  [[nodiscard]] Admitted admit(NotificationPool pool,
                               Wait wait,
                               const std::function<void(NotificationKey key, std::optional<NotificationKey> evicted)>& tell_desktop);
  // The wait under `key`, taken out of its table; nothing when it has ended already.
  [[nodiscard]] std::optional<Wait> take(NotificationKey key);
  [[nodiscard]] std::size_t waiting(NotificationPool pool);

  std::once_flag binding;
  // Failures a page can provoke by the thousand (no server, say): one line a second.
  LogThrottle failure_lines;

 private:
  std::map<NotificationKey, Wait>& table_of(NotificationPool pool);
  static std::size_t bound_of(NotificationPool pool);

  std::mutex mutex_;
  NotificationKey last_key_ = 0;
  std::map<NotificationKey, Wait> page_;
  std::map<NotificationKey, Wait> downloads_;
};

// Shows one notification and answers its key at once, never waiting for the user. A full
// table first ends its oldest wait. The first call binds the desktop's notification service
// to the application's identity; a failed binding is logged once and the notification is
// still sent.
[[nodiscard]] Result<NotificationKey> post_notification(host::Application& application,
                                                        NotificationRequest request,
                                                        ResponseCallback on_response);

// Takes a notification off the desktop and ends its wait: an answer to it that is already
// on its way does nothing. A key whose wait has ended already changes nothing.
void withdraw_notification(host::Application& application, NotificationKey key);

// How many notifications of a table are waiting for the user (for tests and the bench).
[[nodiscard]] std::size_t waiting_notifications(host::Application& application, NotificationPool pool);

// The body of noxa_notify: { delivered, target, reason }.
[[nodiscard]] nlohmann::ordered_json notify_page(host::Application& application, const commands::NotifyPayload& payload);

// The body of noxa_set_badge: { applied, platform, reason }.
[[nodiscard]] nlohmann::ordered_json set_badge(host::Application& application, std::optional<std::int64_t> count);

}  // namespace noxa::notify

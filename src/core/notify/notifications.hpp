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
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.hpp"
#include "host/application.hpp"
#include "host/notifications.hpp"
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

#pragma once

// Native notifications and the launcher badge. A page asks for a notification with
// noxa_notify; the desktop shows it, and a click brings the main window forward and routes
// the page to the notification's target. Each notification waiting for the user holds one
// of 64 slots, so notifications nobody ever answers cannot pile up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.hpp"
#include "host/application.hpp"
#include "support/result.hpp"

namespace noxa::notify {

inline constexpr unsigned MAX_PENDING_NOTIFICATIONS = 64;

enum class NotificationOutcome { clicked, accepted, declined };

struct NotificationRequest {
  std::string title;
  std::optional<std::string> subtitle;
  std::string body;
  // (accept label, decline label): both or neither. noxa_notify never sets them.
  std::optional<std::pair<std::string, std::string>> buttons;
  bool silent = false;
  std::string identifier;  // the application identifier, for the one-time binding
};

// Called at most once, with the user's response; dropped uncalled when the response maps
// to no outcome (a dismissal) or the notification failed.
using ResponseCallback = std::function<void(NotificationOutcome)>;

// Shows one notification and answers at once, never waiting for the user: success, or why
// it was not sent (every slot taken). The first call binds the desktop's notification
// service to the application's identity; a failed binding is logged once and the
// notification is still sent.
[[nodiscard]] Status post_notification(host::Application& application, NotificationRequest request, ResponseCallback on_response);

// The body of noxa_notify: { delivered, target, reason }.
[[nodiscard]] nlohmann::ordered_json notify_page(host::Application& application, const commands::NotifyPayload& payload);

// The body of noxa_set_badge: { applied, platform, reason }.
[[nodiscard]] nlohmann::ordered_json set_badge(host::Application& application, std::optional<std::int64_t> count);

}  // namespace noxa::notify

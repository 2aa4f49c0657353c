#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace noxa::host {

// One notification as the desktop is asked to show it. The texts are the page's, already
// trimmed and limited; they are plain text, and the host shows them as such whatever the
// desktop's notification service can render.
struct NotificationContent {
  std::string title;
  std::optional<std::string> subtitle;
  std::string body;
  struct Buttons {
    std::string accept_label;
    std::string decline_label;
  };
  std::optional<Buttons> buttons;  // offered only where the service can show buttons
  bool silent = false;
  std::string application_identifier;
  std::string application_name;
};

// What the user did with a notification.
enum class NotificationResponse {
  clicked,   // the notification's body
  accepted,  // the accept button
  declined,  // the decline button
};

// How the wait for one notification ended: with the user's response; with none (dismissed,
// expired, closed by the desktop); or with the failure that ended it (it could not be
// sent, or the desktop's notification service went away while it was showing).
struct NotificationEnd {
  std::optional<NotificationResponse> response;
  std::optional<std::string> failure;
};

// The desktop's notification service. Both operations may be called from any thread and
// never wait for the desktop or the user; their callbacks run later, on the UI thread.
class DesktopNotifications {
 public:
  virtual ~DesktopNotifications() = default;

  // Binds to the service under the application's identity: learns who serves
  // notifications and what they can show. `done` is called once with the outcome.
  // Notifications sent before the answer wait for it.
  virtual void bind(std::string application_identifier, std::function<void(Status)> done) = 0;

  // Shows one notification. `ended` is called exactly once, however the wait ends.
  virtual void send(NotificationContent content, std::function<void(NotificationEnd)> ended) = 0;
};

}  // namespace noxa::host

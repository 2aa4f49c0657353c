#pragma once

#include <cstdint>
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

// The shell's own name for one notification, chosen by the caller when it sends it and
// never reused while the application lives. The desktop's own numbers are the host's.
using NotificationKey = std::uint64_t;

// The desktop's notification service. Every operation may be called from any thread and
// never waits for the desktop or the user; callbacks run later, on the UI thread. Calls
// reach the desktop in the order they were made.
class DesktopNotifications {
 public:
  virtual ~DesktopNotifications() = default;

  // Binds to the service under the application's identity: learns who serves
  // notifications and what they can show. `done` is called once with the outcome.
  // Notifications sent before the answer wait for it.
  virtual void bind(std::string application_identifier, std::function<void(Status)> done) = 0;

  // Shows one notification under `key`. `ended` is called at most once, however the wait
  // ends; a wait that is withdrawn or forgotten first drops it uncalled. A notification the
  // user answered leaves the desktop.
  virtual void send(NotificationKey key, NotificationContent content, std::function<void(NotificationEnd)> ended) = 0;

  // Takes the notification off the desktop (from its list too) and ends its wait. A key
  // whose notification has already gone, or was never sent, is ignored.
  virtual void withdraw(NotificationKey key) = 0;

  // Ends the wait without touching the notification: it stays wherever the desktop keeps
  // it, and an answer to it reaches nobody.
  virtual void forget(NotificationKey key) = 0;
};

}  // namespace noxa::host

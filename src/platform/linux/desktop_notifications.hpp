#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/notifications.hpp"
#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// The freedesktop Desktop Notifications service on the session bus, spoken to directly
// over GDBus. Every call is asynchronous, so neither the UI thread nor any other waits for
// the server, and one subscription to the server's signals serves every notification that
// is waiting: no thread is held per notification. When the server leaves the bus or the
// bus closes, every notification still waiting ends as failed. What the server can show is
// learned again whenever its bus name gets a new owner, so a server that starts after the
// shell, or restarts, is asked afresh.
class LinuxNotifications final : public host::DesktopNotifications {
 public:
  // `bus` may be null (no session bus). `post_to_ui` carries work to the UI thread and fails
  // once the event loop has ended.
  LinuxNotifications(std::function<GDBusConnection*()> bus, std::function<Status(std::function<void()>)> post_to_ui);
  LinuxNotifications(const LinuxNotifications&) = delete;
  LinuxNotifications& operator=(const LinuxNotifications&) = delete;
  ~LinuxNotifications() override;

  void bind(std::string application_identifier, std::function<void(Status)> done) override;
  void send(host::NotificationKey key, host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) override;
  void withdraw(host::NotificationKey key) override;
  void forget(host::NotificationKey key) override;

  // UI thread, when the event loop ends: stops listening and drops every wait.
  void shut_down();

  // The Notify call's arguments for one notification on a server with these capabilities
  // (nothing: not known): the page's texts stay text (escaped where the server reads markup,
  // or may), actions and buttons appear only where the server is known to draw them. Pure.
  static VariantPtr notify_parameters(const host::NotificationContent& content, const std::optional<std::set<std::string>>& capabilities);

 private:
  struct State;
  std::function<Status(std::function<void()>)> post_to_ui_;
  std::shared_ptr<State> state_;
};

}  // namespace noxa::platform

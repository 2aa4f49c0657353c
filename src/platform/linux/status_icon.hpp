#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.hpp"
#include "support/result.hpp"

namespace noxa::platform {

// The application's icon in the desktop's status area (a StatusNotifierItem, through the
// desktop's indicator library), with a menu of "Show NOXA", "Start at login" (a check item)
// and "Quit": with the main window hidden on close, it is what is left on screen to bring
// NOXA back or to end it, and the place to have it start with the session. It exists
// only where the desktop shows such icons (a StatusNotifierWatcher is on the session bus);
// elsewhere there is none, rather than an old-style tray icon nobody draws. UI thread only.
class StatusIcon {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> quit;
    // Switches starting at login; a failure leaves the item as it was.
    std::function<Status(bool on)> start_at_login;
  };

  // The icon, or null when the desktop has no status area for it.
  static std::unique_ptr<StatusIcon> create_if_supported(
      GDBusConnection* bus, const std::string& identifier, const std::string& product_name, bool starts_at_login, Actions actions);
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;
  ~StatusIcon();

  // Shows whether the application starts at login (switched elsewhere, as from the command line).
  void show_start_at_login(bool on);

 private:
  StatusIcon() = default;
  static void on_show(GtkMenuItem*, gpointer self);
  static void on_quit(GtkMenuItem*, gpointer self);
  static void on_start_at_login(GtkCheckMenuItem*, gpointer self);

  Actions actions_;
  ObjectPtr<GObject> indicator_;
  ObjectPtr<GtkWidget> menu_;
  GtkWidget* start_at_login_ = nullptr;
  gulong start_at_login_handler_ = 0;
  std::vector<SignalConnection> connections_;
};

}  // namespace noxa::platform

#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "host/types.hpp"
#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// The desktop's colour scheme, one answer for the window's ground, the page's push and the
// engine's `prefers-color-scheme`. The freedesktop settings portal is asked first
// (org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light); when it prefers
// neither (0) or no portal answers, GTK's own preference decides (gtk-application-prefer-
// dark-theme, or a theme whose name ends in "-dark" or ":dark"). The engine reads only GTK's
// preference, so while the portal decides, the process's GTK preference is set to its answer
// (as the desktop's own browser does); when the portal stops deciding, GTK's own setting is
// put back. UI thread only.
class DesktopTheme {
 public:
  // `bus` may be null (no session bus). `on_change` runs on the UI thread with the new
  // theme each time the answer changes.
  DesktopTheme(GDBusConnection* bus, std::function<void(host::Theme)> on_change);
  DesktopTheme(const DesktopTheme&) = delete;
  DesktopTheme& operator=(const DesktopTheme&) = delete;
  ~DesktopTheme();

  host::Theme current();

 private:
  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self);
  static void on_gtk_setting(GObject*, GParamSpec*, gpointer self);
  void read_portal_once();
  // Sets GTK's preference to the portal's answer, or puts GTK's own back; answers the theme.
  host::Theme apply();
  void recompute();

  ObjectPtr<GDBusConnection> bus_;
  std::function<void(host::Theme)> on_change_;
  guint subscription_ = 0;
  bool portal_asked_ = false;
  std::optional<std::uint32_t> portal_scheme_;
  // Whether the process's GTK preference is the portal's answer rather than GTK's own.
  bool overriding_gtk_ = false;
  std::optional<host::Theme> last_;
  SignalConnection prefer_dark_connection_;
  SignalConnection theme_name_connection_;
};

// How long the start-up waits for the portal before falling back to GTK's preference.
inline constexpr int PORTAL_TIMEOUT_MILLISECONDS = 300;

// The theme a GTK theme name and dark preference stand for.
host::Theme theme_from_gtk(bool prefer_dark, const char* theme_name);

// The theme the portal's color-scheme value prefers, or none when it prefers neither (0, or a
// value it does not define).
std::optional<host::Theme> theme_from_portal(std::optional<std::uint32_t> scheme);

}  // namespace noxa::platform

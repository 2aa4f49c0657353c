#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "host/backend.hpp"
#include "host/window.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/window_state_file.hpp"

namespace noxa::platform {

// The window-state add-on: remembers the chosen properties of every window by label, puts
// them back when a window with that label is built again, and keeps the file current.
// UI thread only.
class WindowStateKeeper {
 public:
  WindowStateKeeper(std::string path, std::vector<host::WindowStateProperty> remembered);
  WindowStateKeeper(const WindowStateKeeper&) = delete;
  WindowStateKeeper& operator=(const WindowStateKeeper&) = delete;
  ~WindowStateKeeper();

  // "$XDG_STATE_HOME/<identifier>/.window-state.json".
  static std::string default_path(const std::string& identifier);

  // Reads the file once; a damaged or foreign file is ignored with one log line.
  void load();
  // Applies what is remembered for the label to a window that is not shown yet.
  void restore(const std::string& label, GtkWindow* window, const host::WindowSettings& settings);
  // The window moved, was resized or changed state: remember it and save a moment later,
  // so that a drag writes the file once rather than for every step.
  void window_changed(const std::string& label, GtkWindow* window);
  // The window is closing: remember it and save now.
  void window_closing(const std::string& label, GtkWindow* window);
  // Writes the file now if anything changed since the last write.
  void save_now();

 private:
  bool remembers(host::WindowStateProperty property) const;
  // How a window's size is read: as GTK last heard it from the window manager, or from the
  // display server now (once, when the window closes: the last configure events may still
  // wait in the queue when the program is told to end right after a resize).
  enum class SizeReading { as_last_configured, from_the_server };
  bool capture(const std::string& label, GtkWindow* window, SizeReading reading = SizeReading::as_last_configured);

  std::string path_;
  std::vector<host::WindowStateProperty> remembered_;
  window_state::Records records_;
  bool dirty_ = false;
  SourceHandle save_timer_;
};

}  // namespace noxa::platform

#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// What a user's fingers expect of a window onto a web page: Ctrl+R and F5 reload it;
// Ctrl+plus, Ctrl+minus and Ctrl+0 zoom it in steps, and each window's zoom (by its label)
// is remembered across launches in a small JSON file beside the window state. The keys are
// the application's accelerators, so they work whichever widget has the focus. UI thread only.
class KeyboardHabits {
 public:
  // `focused` answers the label and web view of the window that has the keyboard, if any.
  struct Focused {
    std::string label;
    WebKitWebView* view = nullptr;
  };
  KeyboardHabits(GtkApplication* application, std::string zoom_file, std::function<Focused()> focused);
  KeyboardHabits(const KeyboardHabits&) = delete;
  KeyboardHabits& operator=(const KeyboardHabits&) = delete;

  // Gives a new window's web view the zoom remembered for its label.
  void restore_zoom(const std::string& label, WebKitWebView* view) const;

  // The zoom steps, smallest to largest; 1 is the page's own size.
  static const std::vector<double>& zoom_steps();
  // The next step up (+1) or down (-1) from `current`, within the steps.
  static double next_zoom(double current, int direction);

  static std::string default_zoom_file(const std::string& identifier);

 private:
  static void on_reload(GSimpleAction*, GVariant*, gpointer self);
  static void on_zoom_in(GSimpleAction*, GVariant*, gpointer self);
  static void on_zoom_out(GSimpleAction*, GVariant*, gpointer self);
  static void on_zoom_reset(GSimpleAction*, GVariant*, gpointer self);
  void zoom(int direction);
  void load();
  void save() const;

  std::string zoom_file_;
  std::function<Focused()> focused_;
  std::map<std::string, double> zoom_by_label_;
  std::vector<SignalConnection> connections_;
};

}  // namespace noxa::platform

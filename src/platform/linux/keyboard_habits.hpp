#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace noxa::platform {

class NativeWindow;

// The keys the shell itself answers. Every window has the first five; a window with the
// habits of a browser's window (host::WindowSettings::browser_habits) has the rest too.
enum class ShellKey {
  reload,        // F5, Ctrl+R
  zoom_in,       // Ctrl+plus (Ctrl+equal, keypad plus)
  zoom_out,      // Ctrl+minus (keypad minus)
  zoom_reset,    // Ctrl+0 (keypad 0)
  quit,          // Ctrl+Q
  close_window,  // Ctrl+W
  full_screen,   // F11
  back,          // Alt+Left
  forward,       // Alt+Right
  find,          // Ctrl+F
  print,         // Ctrl+P
};

// The shell's key that a key press is, if any: the key with its modifiers as the keyboard's
// layout gives them (Shift that only picks the symbol, as for plus, does not count).
[[nodiscard]] std::optional<ShellKey> shell_key_for(const GdkEventKey* event);

// What a user's fingers expect of a window onto a web page. Every key reaches the page
// first: a window hands the shell a key only once the page did not take it (no
// preventDefault) and no widget of the window wanted it, which is how WebKitGTK hands a key
// back up the widget tree after its web process has answered. Ctrl+R and F5 reload;
// Ctrl+plus, Ctrl+minus and Ctrl+0 zoom in steps, and each window's zoom (by its label) is
// remembered across launches in a small JSON file beside the window state; Ctrl+Q quits.
// The keys of a browser's window are carried out by the window itself. UI thread only.
class KeyboardHabits {
 public:
  KeyboardHabits(std::string zoom_file, std::function<void()> quit);
  KeyboardHabits(const KeyboardHabits&) = delete;
  KeyboardHabits& operator=(const KeyboardHabits&) = delete;

  // Carries out `key` in `window`; answers false for a key the window does not have.
  bool act(ShellKey key, NativeWindow& window);

  // Gives a new window's web view the zoom remembered for its label.
  void restore_zoom(const std::string& label, WebKitWebView* view) const;

  // The zoom steps, smallest to largest; 1 is the page's own size.
  static const std::vector<double>& zoom_steps();
  // The next step up (+1) or down (-1) from `current`, within the steps.
  static double next_zoom(double current, int direction);

  static std::string default_zoom_file(const std::string& identifier);

 private:
  void zoom(NativeWindow& window, int direction);
  void load();
  void save() const;

  std::string zoom_file_;
  std::function<void()> quit_;
  std::map<std::string, double> zoom_by_label_;
};

}  // namespace noxa::platform

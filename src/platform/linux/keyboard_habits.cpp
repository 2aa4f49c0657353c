/*
 * Maps GTK key events to the shell's shortcuts, carries them out on a window, and remembers a zoom
 * level per window label. An event is first matched against the binding table; the resulting key
 * is then acted on, with reload, zoom and quit done here and the rest handed to the window. Levels
 * are read from a JSON file at construction, and each zoom key updates them in memory and writes
 * the file again.
 */
#include "platform/linux/keyboard_habits.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/linux/glib_handles.hpp"
#include "platform/linux/linux_window.hpp"
#include "support/log.hpp"

namespace noxa::platform {
namespace {

struct Binding {
  ShellKey key;
  std::vector<const char*> accelerators;
};

// Each key in GTK's accelerator notation; a key may have several.
const std::vector<Binding>& bindings() {
  // Ctrl with the unshifted equal key also zooms in, so layouts that need Shift for plus work
  // without it.
  static const std::vector<Binding> table = {
      {ShellKey::reload, {"<Control>r", "F5"}},
      {ShellKey::zoom_in, {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
      {ShellKey::zoom_out, {"<Control>minus", "<Control>KP_Subtract"}},
      {ShellKey::zoom_reset, {"<Control>0", "<Control>KP_0"}},
      {ShellKey::quit, {"<Control>q"}},
      {ShellKey::close_window, {"<Control>w"}},
      {ShellKey::full_screen, {"F11"}},
      {ShellKey::back, {"<Alt>Left"}},
      {ShellKey::forward, {"<Alt>Right"}},
      {ShellKey::find, {"<Control>f"}},
      {ShellKey::print, {"<Control>p"}},
  };
  return table;
}

}  // namespace

std::optional<ShellKey> shell_key_for(const GdkEventKey* event) {
  // The modifiers that picked the key's symbol (Shift for plus on most layouts) are the
  // layout's business, not part of the shortcut, as GTK's own accelerators see it.
  guint keyval = event->keyval;
  // An event that carries no window is translated with the default display's keymap.
  GdkModifierType consumed{};
  GdkDisplay* display = event->window ? gdk_window_get_display(event->window) : gdk_display_get_default();
  GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
  if (!keymap || !gdk_keymap_translate_keyboard_state(keymap,
                                                      event->hardware_keycode,
                                                      static_cast<GdkModifierType>(event->state),
                                                      static_cast<gint>(event->group),
                                                      &keyval,
                                                      nullptr,
                                                      nullptr,
                                                      &consumed)) {
    // Without a translation the event's own symbol is used and no modifier counts as consumed.
    keyval = event->keyval;
    consumed = GdkModifierType{};
  }
  // The mask drops lock states such as Caps Lock, which would otherwise defeat the exact
  // comparison below. On a US layout, Ctrl+Shift+equal yields plus with Shift consumed, leaving
  // Control alone, which matches "<Control>plus".
  const guint modifiers = event->state & ~consumed & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(keyval);
  for (const Binding& binding : bindings()) {
    for (const char* accelerator : binding.accelerators) {
      guint wanted_key = 0;
      GdkModifierType wanted_modifiers{};
      gtk_accelerator_parse(accelerator, &wanted_key, &wanted_modifiers);
      // Modifiers must be equal, not merely present: Ctrl+Alt+R does not reload.
      if (key == gdk_keyval_to_lower(wanted_key) && modifiers == static_cast<guint>(wanted_modifiers)) return binding.key;
    }
  }
  return std::nullopt;
}

KeyboardHabits::KeyboardHabits(std::string zoom_file, std::function<void()> quit)
    : zoom_file_(std::move(zoom_file)), quit_(std::move(quit)) {
  load();
}

// True means the key was used up; for the keys passed on, the window decides.
bool KeyboardHabits::act(ShellKey key, NativeWindow& window) {
  switch (key) {
    case ShellKey::reload:
      webkit_web_view_reload(window.view());
      return true;
    case ShellKey::zoom_in:
      zoom(window, 1);
      return true;
    case ShellKey::zoom_out:
      zoom(window, -1);
      return true;
    case ShellKey::zoom_reset:
      zoom(window, 0);
      return true;
    case ShellKey::quit:
      if (quit_) quit_();
      return true;
    case ShellKey::close_window:
    case ShellKey::full_screen:
    case ShellKey::back:
    case ShellKey::forward:
    case ShellKey::find:
    case ShellKey::print:
      return window.act_as_browser_window(key);
  }
  return false;
}

std::string KeyboardHabits::default_zoom_file(const std::string& identifier) {
  return take_string(g_build_filename(g_get_user_state_dir(), identifier.c_str(), "zoom.json", nullptr));
}

// Must stay in ascending order, since next_zoom takes the first step it meets in either direction.
// Loading also accepts only these levels, so removing one discards it from remembered zooms.
const std::vector<double>& KeyboardHabits::zoom_steps() {
  static const std::vector<double> steps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  return steps;
}

// The 0.001 margin keeps a level that is slightly off from returning its own step: 1.0999 going up
// gives 1.25, not 1.1. A level between steps moves to its neighbour (1.05 down gives 1.0), and the
// ends hold at 0.5 and 3.0.
double KeyboardHabits::next_zoom(double current, int direction) {
  const auto& steps = zoom_steps();
  if (direction > 0) {
    for (const double step : steps) {
      if (step > current + 0.001) return step;
    }
    return steps.back();
  }
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (*step < current - 0.001) return *step;
  }
  return steps.front();
}

// A label with no entry leaves the view's level untouched.
void KeyboardHabits::restore_zoom(const std::string& label, WebKitWebView* view) const {
  if (const auto found = zoom_by_label_.find(label); found != zoom_by_label_.end()) webkit_web_view_set_zoom_level(view, found->second);
}

void KeyboardHabits::zoom(NativeWindow& window, int direction) {
  WebKitWebView* view = window.view();
  const double level = direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(view), direction);
  webkit_web_view_set_zoom_level(view, level);
  // Exact comparison works because the level is either the literal or a table entry. Normal size
  // is stored as no entry.
  if (level == 1.0) {
    zoom_by_label_.erase(window.label());
  } else {
    zoom_by_label_[window.label()] = level;
  }
  save();
}

void KeyboardHabits::load() {
  char* raw_contents = nullptr;
  gsize length = 0;
  // An unreadable file, as on a first run, leaves the map empty without a log line.
  if (!g_file_get_contents(zoom_file_.c_str(), &raw_contents, &length, nullptr)) return;
  CharPtr contents(raw_contents);
  // With exceptions off, malformed text gives a discarded value, which fails the object check
  // below.
  const auto parsed = nlohmann::json::parse(std::string_view(contents.get(), length), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    log_line("the remembered zoom in " + zoom_file_ + " is damaged; windows open at their own size");
    return;
  }
  const auto& steps = zoom_steps();
  for (const auto& [label, value] : parsed.items()) {
    // Only a level the shell itself offers is taken back, so a damaged file cannot make a
    // page unreadably small or large.
    if (!value.is_number()) continue;
    const double level = value.get<double>();
    // For example, 1.25 is kept and 1.3 is dropped.
    if (std::any_of(steps.begin(), steps.end(), [level](double step) { return std::fabs(step - level) < 0.001; })) {
      zoom_by_label_[label] = level;
    }
  }
}

// Writes the whole map, including labels whose windows are not open. A failed write is only
// logged, and the levels stay in memory.
void KeyboardHabits::save() const {
  nlohmann::json stored = nlohmann::json::object();
  for (const auto& [label, level] : zoom_by_label_) stored[label] = level;
  const std::string text = stored.dump();
  CharPtr folder(g_path_get_dirname(zoom_file_.c_str()));
  g_mkdir_with_parents(folder.get(), 0700);
  ErrorSlot error;
  // Replaced atomically: a crash mid-write leaves the previous file.
  if (!g_file_set_contents(zoom_file_.c_str(), text.c_str(), static_cast<gssize>(text.size()), error.out())) {
    log_line("could not remember the zoom in " + zoom_file_ + ": " + error.message());
  }
}

}  // namespace noxa::platform

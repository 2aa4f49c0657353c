#include "platform/linux/keyboard_habits.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "support/log.hpp"

namespace noxa::platform {
namespace {

struct Binding {
  const char* action;
  GCallback activate;
  std::vector<const char*> keys;
};

}  // namespace

KeyboardHabits::KeyboardHabits(GtkApplication* application, std::string zoom_file, std::function<Focused()> focused)
    : zoom_file_(std::move(zoom_file)), focused_(std::move(focused)) {
  load();
  const std::vector<Binding> bindings = {
      {"reload", G_CALLBACK(&KeyboardHabits::on_reload), {"<Control>r", "F5"}},
      {"zoom-in", G_CALLBACK(&KeyboardHabits::on_zoom_in), {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
      {"zoom-out", G_CALLBACK(&KeyboardHabits::on_zoom_out), {"<Control>minus", "<Control>KP_Subtract"}},
      {"zoom-reset", G_CALLBACK(&KeyboardHabits::on_zoom_reset), {"<Control>0", "<Control>KP_0"}},
  };
  for (const Binding& binding : bindings) {
    auto action = ObjectPtr<GSimpleAction>::adopt(g_simple_action_new(binding.action, nullptr));
    connections_.push_back(SignalConnection(action.get(), g_signal_connect(action.get(), "activate", binding.activate, this)));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    std::vector<const char*> keys = binding.keys;
    keys.push_back(nullptr);
    const std::string name = std::string("app.") + binding.action;
    gtk_application_set_accels_for_action(application, name.c_str(), keys.data());
  }
}

std::string KeyboardHabits::default_zoom_file(const std::string& identifier) {
  return take_string(g_build_filename(g_get_user_state_dir(), identifier.c_str(), "zoom.json", nullptr));
}

const std::vector<double>& KeyboardHabits::zoom_steps() {
  static const std::vector<double> steps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
  return steps;
}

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

void KeyboardHabits::restore_zoom(const std::string& label, WebKitWebView* view) const {
  if (const auto found = zoom_by_label_.find(label); found != zoom_by_label_.end()) webkit_web_view_set_zoom_level(view, found->second);
}

void KeyboardHabits::on_reload(GSimpleAction*, GVariant*, gpointer self) {
  const Focused focused = static_cast<KeyboardHabits*>(self)->focused_();
  if (focused.view) webkit_web_view_reload(focused.view);
}
void KeyboardHabits::on_zoom_in(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<KeyboardHabits*>(self)->zoom(1);
}
void KeyboardHabits::on_zoom_out(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<KeyboardHabits*>(self)->zoom(-1);
}
void KeyboardHabits::on_zoom_reset(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<KeyboardHabits*>(self)->zoom(0);
}

void KeyboardHabits::zoom(int direction) {
  const Focused focused = focused_();
  if (!focused.view) return;
  const double level = direction == 0 ? 1.0 : next_zoom(webkit_web_view_get_zoom_level(focused.view), direction);
  webkit_web_view_set_zoom_level(focused.view, level);
  if (level == 1.0) {
    zoom_by_label_.erase(focused.label);
  } else {
    zoom_by_label_[focused.label] = level;
  }
  save();
}

void KeyboardHabits::load() {
  char* raw_contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(zoom_file_.c_str(), &raw_contents, &length, nullptr)) return;
  CharPtr contents(raw_contents);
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
    if (std::any_of(steps.begin(), steps.end(), [level](double step) { return std::fabs(step - level) < 0.001; })) {
      zoom_by_label_[label] = level;
    }
  }
}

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

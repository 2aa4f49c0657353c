#include "platform/linux/window_state_keeper.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace noxa::platform {
namespace {

// Long enough that a drag or a resize writes the file once, short enough that little is
// lost if the process is killed.
constexpr guint SAVE_DELAY_MILLISECONDS = 500;

// Without a display the list is empty, so overlaps_any answers false and restore leaves the
// position alone.
std::vector<window_state::Area> monitor_areas() {
  std::vector<window_state::Area> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, index), &geometry);
    areas.push_back({static_cast<double>(geometry.x),
                     static_cast<double>(geometry.y),
                     static_cast<double>(geometry.width),
                     static_cast<double>(geometry.height)});
  }
  return areas;
}

// The window's size as the display server has it now. GTK's size follows the surface's
// size as last configured; the two differ by the same margins (a client-side frame's shadow)
// whenever they are read, so the server's surface size corrects GTK's.
void current_size(GtkWindow* window, int& width, int& height) {
  gtk_window_get_size(window, &width, &height);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return;
  int surface_width = 0;
  int surface_height = 0;
  gdk_window_get_geometry(surface, nullptr, nullptr, &surface_width, &surface_height);
  if (surface_width <= 0 || surface_height <= 0) return;
  width += surface_width - gdk_window_get_width(surface);
  height += surface_height - gdk_window_get_height(surface);
}

}  // namespace

WindowStateKeeper::WindowStateKeeper(std::string path, std::vector<host::WindowStateProperty> remembered)
    : path_(std::move(path)), remembered_(std::move(remembered)) {}

// Nothing is saved here: a change still waiting for the timer reaches the file only if save_now
// runs before destruction.
WindowStateKeeper::~WindowStateKeeper() = default;

std::string WindowStateKeeper::default_path(const std::string& identifier) {
  // FILE_NAME is a string_view, which promises no terminating NUL, hence the copy into a string.
  // The nullptr ends the variadic argument list.
  CharPtr path(g_build_filename(g_get_user_state_dir(), identifier.c_str(), std::string(window_state::FILE_NAME).c_str(), nullptr));
  return path.get();
}

// A property outside this list is neither applied by restore nor updated by capture, but a value
// already in the file is kept and written back.
bool WindowStateKeeper::remembers(host::WindowStateProperty property) const {
  return std::find(remembered_.begin(), remembered_.end(), property) != remembered_.end();
}

void WindowStateKeeper::load() {
  char* raw_contents = nullptr;
  gsize length = 0;
  ErrorSlot error;
  if (!g_file_get_contents(path_.c_str(), &raw_contents, &length, error.out())) {
    CharPtr contents(raw_contents);
    // No file yet is the normal first start; anything else is worth one line.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      log_line("window state not restored: " + error.message());
    }
    return;
  }
  CharPtr contents(raw_contents);
  auto records = window_state::parse(std::string_view(contents.get(), length));
  if (!records) {
    log_line("window state file " + path_ + " ignored: " + records.error());
    return;
  }
  // Replaces the whole map, so anything captured before this call is lost.
  records_ = std::move(*records);
}

void WindowStateKeeper::restore(const std::string& label, GtkWindow* window, const host::WindowSettings& settings) {
  const auto found = records_.find(label);
  if (found == records_.end()) return;
  const window_state::Record& record = found->second;
  // The overlap test below needs the size the window will really have. That is the configured one
  // unless a remembered size is applied, which a window that cannot be resized never gets.
  host::Size size = settings.inner_size;
  if (record.size && remembers(host::WindowStateProperty::size) && settings.resizable) {
    size = window_state::clamp_to_minimum(*record.size, settings.minimum_inner_size);
    gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));
  }
  // A window saved at x = 2000 on a second monitor is not moved there once only a monitor spanning
  // 0 to 1920 is left.
  if (record.position && remembers(host::WindowStateProperty::position) &&
      window_state::overlaps_any(*record.position, size, monitor_areas())) {
    gtk_window_move(window, static_cast<int>(record.position->x), static_cast<int>(record.position->y));
  }
  // Comes after the size and position, so that leaving the maximised or full-screen state can
  // return the window to them.
  if (record.maximised && remembers(host::WindowStateProperty::maximised)) gtk_window_maximize(window);
  if (record.full_screen && remembers(host::WindowStateProperty::full_screen)) gtk_window_fullscreen(window);
}

bool WindowStateKeeper::capture(const std::string& label, GtkWindow* window, SizeReading reading) {
  window_state::Record record = records_.contains(label) ? records_[label] : window_state::Record{};
  GdkWindowState state = static_cast<GdkWindowState>(0);
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) state = gdk_window_get_state(surface);
  const bool maximised = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool full_screen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (remembers(host::WindowStateProperty::maximised)) record.maximised = maximised;
  if (remembers(host::WindowStateProperty::full_screen)) record.full_screen = full_screen;
  // The size and position of a maximised or full-screen window are the screen's; the
  // window's own are the ones it had before, which stay as they were.
  if (!maximised && !full_screen && gtk_widget_get_visible(GTK_WIDGET(window))) {
    if (remembers(host::WindowStateProperty::size)) {
      int width = 0;
      int height = 0;
      if (reading == SizeReading::from_the_server) {
        current_size(window, width, height);
      } else {
        gtk_window_get_size(window, &width, &height);
      }
      if (width > 0 && height > 0) record.size = host::Size{static_cast<double>(width), static_cast<double>(height)};
    }
    if (remembers(host::WindowStateProperty::position)) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      record.position = host::Position{static_cast<double>(x), static_cast<double>(y)};
    }
  }
  const auto found = records_.find(label);
  if (found != records_.end() && window_state::same(found->second, record)) return false;
  records_[label] = record;
  dirty_ = true;
  return true;
}

void WindowStateKeeper::window_changed(const std::string& label, GtkWindow* window) {
  // capture comes first so the map stays current while a timer is pending. Later changes do not
  // push the timer back: changes at 0, 100 and 400 ms give one write at about 500 ms, holding the
  // newest values.
  if (!capture(label, window) || save_timer_.is_active()) return;
  const guint id = g_timeout_add(
      SAVE_DELAY_MILLISECONDS,
      [](gpointer self) -> gboolean {
        auto& keeper = *static_cast<WindowStateKeeper*>(self);
        // The source ends through the return value below, so the handle gives it up before
        // save_now resets the handle.
        keeper.save_timer_.forget();
        keeper.save_now();
        return G_SOURCE_REMOVE;
      },
      this);
  g_source_set_name_by_id(id, "noxa-window-state-save");
  save_timer_ = SourceHandle(id);
}

void WindowStateKeeper::window_closing(const std::string& label, GtkWindow* window) {
  capture(label, window, SizeReading::from_the_server);
  save_now();
}

void WindowStateKeeper::save_now() {
  // This write includes what a pending timer would have saved, so the timer is dropped.
  save_timer_.reset();
  if (!dirty_) return;
  dirty_ = false;
  if (auto written = window_state::write_atomically(path_, window_state::serialise(records_)); !written) {
    log_line("window state not saved: " + written.error());
  }
}

}  // namespace noxa::platform

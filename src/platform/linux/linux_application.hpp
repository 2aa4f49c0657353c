#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/backend.hpp"
#include "platform/linux/desktop_notifications.hpp"
#include "platform/linux/desktop_theme.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/geoclue_location.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/keyboard_habits.hpp"
#include "platform/linux/status_icon.hpp"
#include "platform/linux/ui_dispatcher.hpp"
#include "platform/linux/window_state_keeper.hpp"
#include "support/log_throttle.hpp"

namespace noxa::platform {

class NativeWindow;

// What the builder collected: the add-ons, the handlers and the set-up step.
struct Registrations {
  std::vector<std::string> add_ons;
  std::optional<host::SecondLaunchHandler> on_second_launch;
  bool deep_link = false;
  std::optional<std::vector<host::WindowStateProperty>> window_state;
  host::CommandHandler command_handler;
  // Whom the handler refuses by the calling frame alone; the web process extension refuses
  // them before their calls leave the page's process.
  host::CallerRules caller_rules;
  host::SetupStep setup;
};

// The application on GTK 3 and WebKitGTK: one GtkApplication, one shared web context, the
// windows by label. Everything that touches GTK runs on the UI thread (the thread that
// built the application and runs the loop); public methods carry their work there.
class LinuxApplication final : public host::Application {
 public:
  LinuxApplication(host::Manifest manifest, Registrations registrations, int argc, char** argv);
  ~LinuxApplication() override;

  // Runs the GLib main loop until the application quits; answers the exit status.
  int run();
  // Ends the main loop (the standard quit path; also used by tests).
  void quit();

  // host::Application
  std::shared_ptr<host::Window> find_window(std::string_view label) override;
  Result<std::shared_ptr<host::Window>> build_window(host::WindowSettings settings) override;
  Status unhide() override;
  Status post_to_ui(std::function<void()> task) override;
  bool on_ui_thread() const override;
  host::StateStore& state() override { return state_; }
  Result<std::filesystem::path> state_directory() override;
  host::Subscription listen(std::string_view event, std::function<void(std::string_view payload)> listener) override;
  Status open_with_system(std::string_view address) override;
  Result<host::Theme> desktop_theme() override;
  Result<host::DisplayGeometry> primary_display() override;
  Status set_badge(std::optional<std::int64_t> count) override;
  host::DesktopNotifications& notifications() override { return *notifications_; }
  host::LocationProvider& location() override { return *location_; }

  // Backend internals, UI thread only.
  void emit_event(std::string_view event, std::string_view payload);
  void forget_window(const std::string& label);
  WebKitWebContext* web_context() const { return web_context_.get(); }
  GtkApplication* gtk_application() const { return application_.get(); }
  const host::Manifest& manifest() const { return manifest_; }
  const host::CommandHandler& command_handler() const { return registrations_.command_handler; }
  DesktopTheme& theme_watcher() { return *theme_; }
  WindowStateKeeper* window_state() { return window_state_.get(); }
  KeyboardHabits* keyboard() { return keyboard_.get(); }
  std::shared_ptr<host::Window> handle_for(const std::shared_ptr<NativeWindow>& native);
  // The GtkWindow of a labelled window, or null (for the backend's own tests).
  GtkWindow* gtk_window_for(std::string_view label) const;

 private:
  static void on_startup(GApplication* application, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);
  static void on_shutdown(GApplication* application, gpointer self);
  void start_engine();
  void run_setup_once(const std::vector<std::string>& arguments);
  void handle_second_launch(const std::vector<std::string>& arguments, const std::string& working_directory);
  // Emits the deep-link event for the arguments (after the program's own) of a deep-link scheme.
  void emit_deep_links(const std::vector<std::string>& arguments);
  // `--start-at-login on|off`: switches the desktop's autostart entry and answers on the
  // launch's own output; answers the launch's exit status.
  int switch_start_at_login_from(GApplicationCommandLine* command_line, const std::vector<std::string>& arguments);
  // Writes or removes the autostart entry, and keeps the status-area menu's item in step.
  Status set_start_at_login(bool on);
  std::string autostart_entry_path() const;
  GDBusConnection* session_bus();

  host::Manifest manifest_;
  Registrations registrations_;
  int argc_;
  char** argv_;
  UiDispatcher dispatcher_;
  host::StateStore state_;

  ObjectPtr<GtkApplication> application_;
  ObjectPtr<WebKitWebContext> web_context_;
  // Declared before the connections, so it outlives the signal that uses it.
  std::unique_ptr<LinuxDownloads> downloads_;
  std::vector<SignalConnection> connections_;
  std::unique_ptr<DesktopTheme> theme_;
  std::unique_ptr<LinuxNotifications> notifications_;
  std::unique_ptr<GeoClueLocation> location_;
  std::unique_ptr<WindowStateKeeper> window_state_;
  std::unique_ptr<StatusIcon> status_icon_;
  std::unique_ptr<KeyboardHabits> keyboard_;
  std::map<std::string, std::shared_ptr<NativeWindow>, std::less<>> windows_;
  bool setup_done_ = false;

  std::mutex bus_mutex_;
  bool bus_tried_ = false;
  ObjectPtr<GDBusConnection> bus_;

  struct Listener {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<std::function<void(std::string_view)>> body;
  };
  std::mutex listeners_mutex_;
  std::uint64_t next_listener_ = 1;
  std::vector<Listener> listeners_;
};

// The backend's builder, handed to the shell by make_application_builder.
class LinuxApplicationBuilder final : public host::ApplicationBuilder {
 public:
  LinuxApplicationBuilder(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void add_single_instance(host::SecondLaunchHandler on_second_launch) override;
  void add_opener() override;
  void add_deep_link() override;
  void add_window_state(std::vector<host::WindowStateProperty> remembered) override;
  void add_updater() override;
  void set_command_handler(host::CommandHandler handler, host::CallerRules refused_callers) override;
  void set_setup(host::SetupStep setup) override;
  std::vector<std::string> add_ons() const override { return registrations_.add_ons; }
  Result<std::unique_ptr<host::RunnableApplication>> build(const host::Manifest& manifest) override;

  // The same as build, answering the application itself (the backend's own tests use it).
  Result<std::shared_ptr<LinuxApplication>> build_application(const host::Manifest& manifest);

 private:
  int argc_;
  char** argv_;
  Registrations registrations_;
};

}  // namespace noxa::platform

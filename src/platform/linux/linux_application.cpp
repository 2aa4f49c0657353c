#include "platform/linux/linux_application.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>

#include <nlohmann/json.hpp>

#include "host/ui_thread.hpp"
#include "noxa/build_settings.hpp"
#include "noxa/install_layout.hpp"
#include "platform/linux/asset_scheme.hpp"
#include "platform/linux/autostart_entry.hpp"
#include "platform/linux/engine_tuning.hpp"
#include "platform/linux/ipc_protocol.hpp"
#include "platform/linux/linux_window.hpp"
#include "platform/linux/website_data.hpp"
#include "support/log.hpp"
#include "support/system.hpp"

namespace noxa::platform {
namespace {

// Where the web process extension lives: the install prefix is the program's folder less
// the install layout's program folder (bin), and the extension's folder is the layout's,
// under that prefix. The build tree has the same layout, so one rule serves both.
std::string web_extensions_directory() {
  const auto program = executable_path();
  if (!program) return {};
  std::string prefix = take_string(g_path_get_dirname(program->c_str()));
  // One step up for every component of the program folder ("bin" has one).
  for (std::string_view rest = install_layout::PROGRAM_FOLDER; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!component.empty() && component != ".") prefix = take_string(g_path_get_dirname(prefix.c_str()));
  }
  CharPtr extensions(g_build_filename(prefix.c_str(), std::string(install_layout::WEB_EXTENSIONS_FOLDER).c_str(), nullptr));
  CharPtr canonical(g_canonicalize_filename(extensions.get(), nullptr));
  return canonical.get();
}

std::vector<std::string> deep_link_schemes(const host::Manifest& manifest) {
  std::vector<std::string> schemes;
  const auto& configuration = manifest.add_on_configuration;
  if (!configuration.is_object()) return schemes;
  const auto deep_link = configuration.find("deep-link");
  if (deep_link == configuration.end() || !deep_link->is_object()) return schemes;
  const auto desktop = deep_link->find("desktop");
  if (desktop == deep_link->end() || !desktop->is_object()) return schemes;
  const auto listed = desktop->find("schemes");
  if (listed == desktop->end() || !listed->is_array()) return schemes;
  for (const auto& scheme : *listed) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

// The extension's initialisation data (ipc_protocol.hpp), as a floating variant.
GVariant* initialisation_variant(const host::CallerRules& rules) {
  ipc::InitialisationData data;
  data.caller_rules = rules;
  const auto names = [](const std::vector<std::string>& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& name : list) g_variant_builder_add(&builder, "s", name.c_str());
    return g_variant_builder_end(&builder);
  };
  const auto& callers = data.caller_rules;
  // The arrays are given as values ("@as"); the shape is ipc::INITIALISATION_SHAPE.
  return g_variant_new("(suuuuu@as@as@assssss)",
                       data.global_name.c_str(),
                       data.maximum_arguments_bytes,
                       data.maximum_command_bytes,
                       data.maximum_calls_in_flight,
                       data.maximum_embedded_calls_in_flight,
                       data.maximum_location_calls_in_flight,
                       names(callers.commands),
                       names(callers.checked_commands),
                       names(callers.shell_page_commands),
                       callers.location_command.c_str(),
                       callers.product_host.c_str(),
                       callers.asset_scheme.c_str(),
                       callers.asset_host.c_str(),
                       callers.shell_page_refusal.c_str());
}

class LinuxRunnable final : public host::RunnableApplication {
 public:
  explicit LinuxRunnable(std::shared_ptr<LinuxApplication> application) : application_(std::move(application)) {}
  int run() override { return application_->run(); }

 private:
  std::shared_ptr<LinuxApplication> application_;
};

constexpr const char* NOT_RUNNING = "the application is not running";
// The argument that switches starting at login, followed by on or off (or joined by "=").
constexpr std::string_view START_AT_LOGIN_ARGUMENT = "--start-at-login";

// The value given to --start-at-login among a launch's arguments (empty when none follows
// it), or nothing when the argument is not there.
std::optional<std::string> start_at_login_value(const std::vector<std::string>& arguments) {
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == START_AT_LOGIN_ARGUMENT) return index + 1 < arguments.size() ? arguments[index + 1] : std::string();
    if (argument.starts_with(std::string(START_AT_LOGIN_ARGUMENT) + "=")) {
      return std::string(argument.substr(START_AT_LOGIN_ARGUMENT.size() + 1));
    }
  }
  return std::nullopt;
}
// The argument of the launcher entry's Quit action.
constexpr std::string_view QUIT_ARGUMENT = "--quit";

}  // namespace

// ---- Builder ------------------------------------------------------------------------------

void LinuxApplicationBuilder::add_single_instance(host::SecondLaunchHandler on_second_launch) {
  registrations_.add_ons.emplace_back("single-instance");
  registrations_.on_second_launch = std::move(on_second_launch);
}
void LinuxApplicationBuilder::add_opener() {
  registrations_.add_ons.emplace_back("opener");
}
void LinuxApplicationBuilder::add_deep_link() {
  registrations_.add_ons.emplace_back("deep-link");
  registrations_.deep_link = true;
}
void LinuxApplicationBuilder::add_window_state(std::vector<host::WindowStateProperty> remembered) {
  registrations_.add_ons.emplace_back("window-state");
  registrations_.window_state = std::move(remembered);
}
// Updates come from the desktop's package manager on Linux; the add-on is only recorded.
void LinuxApplicationBuilder::add_updater() {
  registrations_.add_ons.emplace_back("updater");
}
void LinuxApplicationBuilder::set_command_handler(host::CommandHandler handler, host::CallerRules refused_callers) {
  registrations_.command_handler = std::move(handler);
  registrations_.caller_rules = std::move(refused_callers);
}
void LinuxApplicationBuilder::set_setup(host::SetupStep setup) {
  registrations_.setup = std::move(setup);
}

Result<std::shared_ptr<LinuxApplication>> LinuxApplicationBuilder::build_application(const host::Manifest& manifest) {
  if (!g_application_id_is_valid(manifest.identifier.c_str())) {
    return failure("\"" + manifest.identifier + "\" is not a valid application identifier");
  }
  return std::make_shared<LinuxApplication>(manifest, registrations_, argc_, argv_);
}

Result<std::unique_ptr<host::RunnableApplication>> LinuxApplicationBuilder::build(const host::Manifest& manifest) {
  auto application = build_application(manifest);
  if (!application) return failure(application.error());
  return std::unique_ptr<host::RunnableApplication>(std::make_unique<LinuxRunnable>(std::move(*application)));
}

// ---- Application --------------------------------------------------------------------------

LinuxApplication::LinuxApplication(host::Manifest manifest, Registrations registrations, int argc, char** argv)
    : manifest_(std::move(manifest)), registrations_(std::move(registrations)), argc_(argc), argv_(argv) {
  // A GTK 3 window on Wayland can neither float above others, nor follow every workspace,
  // nor be placed in a corner, and a ring needs all three: where X11 is there too (XWayland),
  // the shell uses it, unless the user chose a backend.
  if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11,*");
  // The window's class is the application identifier, as the launcher entry's
  // StartupWMClass says, so a launcher ties the running window to its entry and icon.
  g_set_prgname(manifest_.identifier.c_str());
  gdk_set_program_class(manifest_.identifier.c_str());
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!registrations_.on_second_launch) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  } else if (!session_bus()) {
    log_line("no D-Bus session bus: running without the single-instance check");
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  application_ = ObjectPtr<GtkApplication>::adopt(gtk_application_new(manifest_.identifier.c_str(), flags));
  connections_.push_back(connect_signal(application_.get(), "startup", &LinuxApplication::on_startup, this));
  connections_.push_back(connect_signal(application_.get(), "command-line", &LinuxApplication::on_command_line, this));
  connections_.push_back(connect_signal(application_.get(), "shutdown", &LinuxApplication::on_shutdown, this));
  notifications_ = std::make_unique<LinuxNotifications>([this] { return session_bus(); },
                                                        [this](std::function<void()> task) { return post_to_ui(std::move(task)); });
  location_ = std::make_unique<GeoClueLocation>(manifest_.identifier);
}

LinuxApplication::~LinuxApplication() {
  // Nothing outside holds the application strongly but its owner (handles, responders and
  // tasks hold it weakly), so it ends where the owner drops it: on the UI thread, where its
  // GTK and WebKit objects may be finalised.
  dispatcher_.close();
}

int LinuxApplication::run() {
  // SIGTERM and SIGINT are the desktop's standard ways to end a program: end the loop so
  // the window state is written, rather than dying mid-write.
  auto quit_on_signal = [](gpointer self) -> gboolean {
    static_cast<LinuxApplication*>(self)->quit();
    return G_SOURCE_CONTINUE;
  };
  const guint terminate_id = g_unix_signal_add(SIGTERM, quit_on_signal, this);
  g_source_set_name_by_id(terminate_id, "noxa-quit-on-sigterm");
  SourceHandle terminate(terminate_id);
  const guint interrupt_id = g_unix_signal_add(SIGINT, quit_on_signal, this);
  g_source_set_name_by_id(interrupt_id, "noxa-quit-on-sigint");
  SourceHandle interrupt(interrupt_id);
  const int status = g_application_run(G_APPLICATION(application_.get()), argc_, argv_);
  dispatcher_.close();
  state_.clear();
  // A download in progress ends with the application, before the windows that started it.
  if (downloads_) downloads_->cancel_all();
  // The windows and watchers end here, on the UI thread, whoever holds the application
  // afterwards; their handles then answer that the window is gone.
  status_icon_.reset();
  windows_.clear();
  keyboard_.reset();
  theme_.reset();
  window_state_.reset();
  notifications_->shut_down();
  location_.reset();
  return status;
}

void LinuxApplication::quit() {
  auto application = application_;
  auto stop = [application] { g_application_quit(G_APPLICATION(application.get())); };
  if (on_ui_thread()) {
    stop();
  } else {
    // A loop that has ended has nothing left to quit.
    static_cast<void>(post_to_ui(stop));
  }
}

GDBusConnection* LinuxApplication::session_bus() {
  std::lock_guard lock(bus_mutex_);
  if (!bus_tried_) {
    bus_tried_ = true;
    ErrorSlot error;
    bus_ = ObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  }
  return bus_.get();
}

void LinuxApplication::on_startup(GApplication*, gpointer self) {
  static_cast<LinuxApplication*>(self)->start_engine();
}

void LinuxApplication::start_engine() {
  // What the site stores (cookies included, so a user stays signed in) lives under the
  // application identifier's own folders; every web process has its memory limit.
  const auto memory = web_process_memory_settings();
  web_context_ = make_web_context(manifest_.identifier, memory.get());
  const std::string extensions = web_extensions_directory();
  if (extensions.empty() || !g_file_test(extensions.c_str(), G_FILE_TEST_IS_DIR)) {
    log_line("the web process extension was not found in " + extensions + ": pages cannot call the shell");
  } else {
    webkit_web_context_set_web_extensions_directory(web_context_.get(), extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_.get(), initialisation_variant(registrations_.caller_rules));
  }
  AssetScheme::register_on(web_context_.get(), settings::ASSET_SCHEME, manifest_.pages);
  // Every download is put to the window whose page started it; only a window with download
  // handlers (the main window) lets one go ahead.
  downloads_ = std::make_unique<LinuxDownloads>();
  connections_.push_back(connect_signal(web_context_.get(), "download-started", &LinuxApplication::on_download_started, this));

  // Closing the main window only hides it, so the user needs a way to quit: Ctrl+Q in any of
  // the shell's windows, once the page has not taken the key. Quitting ends the loop, which
  // saves the window state and ends every thread the shell started (see run).
  keyboard_ = std::make_unique<KeyboardHabits>(KeyboardHabits::default_zoom_file(manifest_.identifier), [this] { quit(); });
  // Spell checking of what the user types, in the user's own languages (those the desktop's
  // dictionaries know; the others are passed over by the engine).
  webkit_web_context_set_spell_checking_enabled(web_context_.get(), TRUE);
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    const std::string_view language(*name);
    if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string_view::npos) continue;
    languages.emplace_back(language);
  }
  std::vector<const char*> language_names;
  for (const std::string& language : languages) language_names.push_back(language.c_str());
  language_names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(web_context_.get(), language_names.data());
  // The status-area icon's "Show" does what launching the application again does: it
  // brings the main window forward.
  // Its "Start at login" switches the autostart entry, as --start-at-login does.
  StatusIcon::Actions icon_actions;
  icon_actions.show = [this] {
    if (registrations_.on_second_launch && *registrations_.on_second_launch) (*registrations_.on_second_launch)(*this, {}, {});
  };
  icon_actions.quit = [this] { quit(); };
  icon_actions.start_at_login = [this](bool on) { return set_start_at_login(on); };
  status_icon_ = StatusIcon::create_if_supported(
      session_bus(), manifest_.identifier, manifest_.product_name, autostart::is_on(autostart_entry_path()), std::move(icon_actions));

  theme_ = std::make_unique<DesktopTheme>(session_bus(), [this](host::Theme theme) {
    // Every window hears the same change; each listener decides what it means for it.
    std::vector<std::shared_ptr<NativeWindow>> native_windows;
    for (const auto& [label, native] : windows_) native_windows.push_back(native);
    for (const auto& native : native_windows) native->emit(host::ThemeChanged{theme});
  });

  if (registrations_.window_state) {
    window_state_ =
        std::make_unique<WindowStateKeeper>(WindowStateKeeper::default_path(manifest_.identifier), *registrations_.window_state);
    window_state_->load();
  }
}

void LinuxApplication::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto& application = *static_cast<LinuxApplication*>(self);
  WebKitURIRequest* request = webkit_download_get_request(download);
  host::DownloadRequest described;
  described.address = request ? to_string(webkit_uri_request_get_uri(request)) : std::string();
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<NativeWindow> starter;
  for (const auto& [label, native] : application.windows_) {
    if (view && native->view() == view) starter = native;
  }
  if (!starter || !application.downloads_) {
    // No window of the shell's started it: nothing may be written for it.
    if (application.downloads_)
      application.downloads_->start(download, std::nullopt, described);
    else
      webkit_download_cancel(download);
    return;
  }
  described.top_level_address = starter->current_address().value_or("");
  described.started_by = starter->download_starter(described.address);
  described.user_gesture = starter->take_download_gesture(described.address);
  application.downloads_->start(download, starter->download_handlers(), described);
}

int LinuxApplication::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto& application = *static_cast<LinuxApplication*>(self);
  int count = 0;
  StrvPtr raw_arguments(g_application_command_line_get_arguments(command_line, &count));
  std::vector<std::string> arguments;
  for (int index = 0; index < count; ++index) arguments.emplace_back(raw_arguments.get()[index]);
  // "--start-at-login on|off" switches the autostart entry, in the running shell when there
  // is one (so its status-area menu shows the change), and opens no window either way.
  if (start_at_login_value(arguments)) return application.switch_start_at_login_from(command_line, arguments);
  // "--quit" (the launcher entry's Quit action) asks the running shell to quit; with none
  // running there is nothing to quit and no window is opened for it.
  const bool quit_asked = std::find(arguments.begin() + std::min(1, count), arguments.end(), std::string(QUIT_ARGUMENT)) != arguments.end();
  if (g_application_command_line_get_is_remote(command_line)) {
    if (quit_asked) {
      application.quit();
      return 0;
    }
    application.handle_second_launch(arguments, to_string(g_application_command_line_get_cwd(command_line)));
  } else if (!quit_asked) {
    application.run_setup_once(arguments);
    // A link that started the shell is routed once set-up has built the main window, just
    // as a link handed to a running shell is: the first launch's own address is not lost.
    application.emit_deep_links(arguments);
  }
  return 0;
}

void LinuxApplication::run_setup_once(const std::vector<std::string>& arguments) {
  if (setup_done_) return;
  setup_done_ = true;
  if (!registrations_.setup) return;
  if (auto done = registrations_.setup(*this, arguments); !done) fatal("[noxa-desktop] set-up failed: " + done.error());
}

std::string LinuxApplication::autostart_entry_path() const {
  return autostart::entry_path(g_get_user_config_dir(), manifest_.identifier);
}

Status LinuxApplication::set_start_at_login(bool on) {
  const std::string path = autostart_entry_path();
  Status done;
  if (on) {
    const auto program = executable_path();
    if (!program) return failure("cannot tell where this program is: " + program.error());
    done = autostart::write(path,
                            autostart::Entry{manifest_.product_name,
                                             "Starts " + manifest_.product_name + " at login with its window hidden",
                                             manifest_.identifier,
                                             {*program, std::string(host::HIDDEN_ARGUMENT)}});
  } else {
    done = autostart::remove(path);
  }
  if (!done) return done;
  if (status_icon_) status_icon_->show_start_at_login(on);
  return {};
}

int LinuxApplication::switch_start_at_login_from(GApplicationCommandLine* command_line, const std::vector<std::string>& arguments) {
  const std::string value = start_at_login_value(arguments).value_or("");
  if (value != "on" && value != "off") {
    g_application_command_line_printerr(command_line, "%s takes on or off\n", std::string(START_AT_LOGIN_ARGUMENT).c_str());
    return 2;
  }
  const bool on = value == "on";
  if (auto switched = set_start_at_login(on); !switched) {
    g_application_command_line_printerr(command_line, "could not switch starting at login: %s\n", switched.error().c_str());
    return 1;
  }
  const std::string path = autostart_entry_path();
  const std::string said = on ? manifest_.product_name + " starts at login, with its window hidden (" + path + ")"
                              : manifest_.product_name + " does not start at login (" + path + " is gone)";
  g_application_command_line_print(command_line, "%s\n", said.c_str());
  return 0;
}

void LinuxApplication::handle_second_launch(const std::vector<std::string>& arguments, const std::string& working_directory) {
  if (registrations_.on_second_launch && *registrations_.on_second_launch) {
    (*registrations_.on_second_launch)(*this, arguments, working_directory);
  }
  emit_deep_links(arguments);
}

void LinuxApplication::emit_deep_links(const std::vector<std::string>& arguments) {
  if (!registrations_.deep_link) return;
  const std::vector<std::string> schemes = deep_link_schemes(manifest_);
  nlohmann::json addresses = nlohmann::json::array();
  // The first argument is the program itself.
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string scheme = take_string(g_uri_parse_scheme(arguments[index].c_str()));
    if (scheme.empty()) continue;
    for (const std::string& wanted : schemes) {
      if (g_ascii_strcasecmp(scheme.c_str(), wanted.c_str()) == 0) {
        addresses.push_back(arguments[index]);
        break;
      }
    }
  }
  if (!addresses.empty()) emit_event(host::DEEP_LINK_EVENT, addresses.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void LinuxApplication::on_shutdown(GApplication*, gpointer self) {
  auto& application = *static_cast<LinuxApplication*>(self);
  if (!application.window_state_) return;
  for (const auto& [label, native] : application.windows_) application.window_state_->window_closing(label, native->window());
  application.window_state_->save_now();
}

std::shared_ptr<host::Window> LinuxApplication::handle_for(const std::shared_ptr<NativeWindow>& native) {
  return std::make_shared<LinuxWindow>(weak_from_this(), native, native->label());
}

GtkWindow* LinuxApplication::gtk_window_for(std::string_view label) const {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window();
}

void LinuxApplication::forget_window(const std::string& label) {
  // The native window is released after it has left the table, so a lookup during its destruction
  // no longer finds it.
  std::shared_ptr<NativeWindow> released;
  if (auto found = windows_.find(label); found != windows_.end()) {
    released = std::move(found->second);
    windows_.erase(found);
  }
}

std::shared_ptr<host::Window> LinuxApplication::find_window(std::string_view label) {
  auto found =
      host::ask_ui<std::shared_ptr<host::Window>>(*this, [this, wanted = std::string(label)]() -> Result<std::shared_ptr<host::Window>> {
        const auto entry = windows_.find(wanted);
        if (entry == windows_.end()) return std::shared_ptr<host::Window>();
        return handle_for(entry->second);
      });
  return found ? *found : nullptr;
}

Result<std::shared_ptr<host::Window>> LinuxApplication::build_window(host::WindowSettings settings) {
  return host::ask_ui<std::shared_ptr<host::Window>>(
      *this, [this, settings = std::move(settings)]() -> Result<std::shared_ptr<host::Window>> {
        if (!web_context_) return failure(NOT_RUNNING);
        if (settings.label.empty()) return failure("a window needs a label");
        if (windows_.contains(settings.label)) return failure("a window labelled \"" + settings.label + "\" already exists");
        WebKitWebView* related = nullptr;
        if (settings.related_to_label) {
          if (auto found = windows_.find(*settings.related_to_label); found != windows_.end()) related = found->second->view();
        }
        auto native = NativeWindow::create(*this, settings, related);
        if (!native) return failure(native.error());
        windows_.emplace(settings.label, *native);
        if (keyboard_) keyboard_->restore_zoom(settings.label, (*native)->view());
        (*native)->start(settings);
        return handle_for(*native);
      });
}

Status LinuxApplication::unhide() {
  // An X11 desktop has no application-wide hidden state: there is nothing to undo.
  return {};
}

Status LinuxApplication::post_to_ui(std::function<void()> task) {
  return dispatcher_.post(std::move(task));
}

bool LinuxApplication::on_ui_thread() const {
  return dispatcher_.on_ui_thread();
}

host::Subscription LinuxApplication::listen(std::string_view event, std::function<void(std::string_view payload)> listener) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(listeners_mutex_);
    id = next_listener_++;
    listeners_.push_back(Listener{id, std::string(event), std::make_shared<std::function<void(std::string_view)>>(std::move(listener))});
  }
  std::weak_ptr<host::Application> weak = weak_from_this();
  return host::Subscription([weak, id] {
    auto application = std::static_pointer_cast<LinuxApplication>(weak.lock());
    if (!application) return;
    std::lock_guard lock(application->listeners_mutex_);
    std::erase_if(application->listeners_, [id](const Listener& entry) { return entry.id == id; });
  });
}

void LinuxApplication::emit_event(std::string_view event, std::string_view payload) {
  std::vector<std::shared_ptr<std::function<void(std::string_view)>>> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const Listener& entry : listeners_) {
      if (entry.event == event) matching.push_back(entry.body);
    }
  }
  for (const auto& listener : matching) (*listener)(payload);
}

Result<std::filesystem::path> LinuxApplication::state_directory() {
  // The XDG state folder, beside the remembered window state; private to the user.
  CharPtr folder(g_build_filename(g_get_user_state_dir(), manifest_.identifier.c_str(), nullptr));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return failure(std::string("could not make ") + folder.get());
  return std::filesystem::path(folder.get());
}

Status LinuxApplication::open_with_system(std::string_view address) {
  ErrorSlot error;
  if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, error.out())) return failure(error.message());
  return {};
}

Result<host::Theme> LinuxApplication::desktop_theme() {
  return host::ask_ui<host::Theme>(*this, [this]() -> Result<host::Theme> {
    if (!theme_) return failure(NOT_RUNNING);
    return theme_->current();
  });
}

Result<host::DisplayGeometry> LinuxApplication::primary_display() {
  return host::ask_ui<host::DisplayGeometry>(*this, []() -> Result<host::DisplayGeometry> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return failure("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return failure("no monitor");
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    // GDK reports logical pixels; the host's answer is in physical pixels.
    return host::DisplayGeometry{static_cast<double>(geometry.x * scale),
                                 static_cast<double>(geometry.y * scale),
                                 static_cast<double>(geometry.width * scale),
                                 static_cast<double>(geometry.height * scale),
                                 static_cast<double>(scale)};
  });
}

Status LinuxApplication::set_badge(std::optional<std::int64_t> count) {
  GDBusConnection* bus = session_bus();
  if (!bus) return failure("no D-Bus session bus");
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() ? TRUE : FALSE));
  const std::string application_uri = "application://" + manifest_.identifier + ".desktop";
  ErrorSlot error;
  if (!g_dbus_connection_emit_signal(bus,
                                     nullptr,
                                     "/",
                                     "com.canonical.Unity.LauncherEntry",
                                     "Update",
                                     g_variant_new("(sa{sv})", application_uri.c_str(), &properties),
                                     error.out())) {
    return failure(error.message());
  }
  return {};
}

}  // namespace noxa::platform

namespace noxa::host {

std::unique_ptr<ApplicationBuilder> make_application_builder(int argc, char** argv) {
  return std::make_unique<platform::LinuxApplicationBuilder>(argc, argv);
}

}  // namespace noxa::host

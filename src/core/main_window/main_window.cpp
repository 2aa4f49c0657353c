#include "core/main_window/main_window.hpp"

#include <string>
#include <utility>
#include <variant>

#include "core/bridge/bridge_script.hpp"
#include "core/bridge/page_calls.hpp"
#include "core/main_window/navigation_guard.hpp"
#include "core/media/media_capture.hpp"
#include "core/origin/origin.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"

namespace noxa::main_window {
namespace {

constexpr std::string_view TITLE = "NOXA";
constexpr host::Size INNER_SIZE{1180, 820};
constexpr host::Size MINIMUM_INNER_SIZE{960, 640};

}  // namespace

host::Colour ground_colour(host::Theme theme) {
  return theme == host::Theme::dark ? DARK_GROUND : LIGHT_GROUND;
}

host::Colour initial_ground_colour(host::Application& application) {
  return ground_colour(application.desktop_theme().value_or(host::Theme::light));
}

Result<std::shared_ptr<host::Window>> build_main_window(host::Application& application,
                                                        const url::Url& first_address,
                                                        std::optional<host::DownloadHandlers> downloads,
                                                        DeveloperTools developer_tools) {
  const host::Colour ground = initial_ground_colour(application);
  host::WindowSettings settings;
  settings.label = std::string(LABEL);
  settings.first_address = first_address.href();
  settings.title = std::string(TITLE);
  settings.inner_size = INNER_SIZE;
  settings.minimum_inner_size = MINIMUM_INNER_SIZE;
  // Hidden until start-up has put the ground, the close behaviour and the theme in place,
  // so the first frame the user sees is already the right colour.
  settings.visible_at_creation = false;
  settings.window_background = ground;
  settings.webview_background = ground;
  settings.background_throttling = false;
  settings.initialisation_scripts.push_back(bridge::build_bridge_init_script(settings::APP_VERSION));
  // One guard for the window's life: its limits on hand-offs and log lines hold across
  // navigations.
  settings.navigation_handler = [guard = std::make_shared<NavigationGuard>(application)](const host::NavigationRequest& request) {
    return guard->decide(request);
  };
  // Calls run in the product page: it may ask for the microphone, camera and screen.
  settings.media_capture_handler = media::make_media_capture_handler(application);
  settings.downloads = std::move(downloads);
  // A window onto one product, used the way a browser's window onto it would be: closing,
  // full screen, history, find and print from the keyboard, each only when the page did not
  // take the key for itself.
  settings.browser_habits = true;
  settings.developer_tools = developer_tools == DeveloperTools::on;
  return application.build_window(std::move(settings));
}

void hide_on_close(host::Application& application, host::Window& window) {
  // The listener looks the window up when it runs rather than holding a handle, so that
  // nothing the window owns refers back to it.
  auto subscription = window.on_window_event([&application](const host::WindowEvent& event) {
    if (!std::holds_alternative<host::CloseRequested>(event)) return host::EventVerdict::proceed;
    if (auto main = application.find_window(LABEL)) {
      if (auto hidden = main->hide(); !hidden) log_line("could not hide the main window: " + hidden.error().message);
    }
    return host::EventVerdict::prevent_default;
  });
  // The main window is never destroyed by the shell, so its close listener lives as long.
  subscription.keep_forever();
}

void offline_page_on_network_failure(host::Application& application, host::Window& window) {
  auto subscription = window.on_window_event([&application](const host::WindowEvent& event) {
    const auto* failed = std::get_if<host::LoadFailed>(&event);
    if (!failed || failed->kind != host::LoadFailed::Kind::network) return host::EventVerdict::proceed;
    const auto address = url::parse(failed->address);
    if (!address || !origin::is_product_url(*address)) return host::EventVerdict::proceed;
    log_line("could not load " + address->href() + ": " + failed->description + "; opening the offline page");
    // Posted: the engine is still inside its failure notification for the old load. When
    // the loop has ended there is no window left to show it in.
    static_cast<void>(application.post_to_ui([&application] {
      // The native load's own failure is reported by the load, as any other.
      if (auto main = application.find_window(LABEL)) static_cast<void>(main->navigate(std::string(origin::LOCAL_SHELL_URL)));
    }));
    return host::EventVerdict::prevent_default;
  });
  subscription.keep_forever();
}

namespace {

// On the UI thread: brings the main window in front of the user, then routes it.
void bring_forward_and_route(host::Application& application, const std::optional<url::Url>& target) {
  (void)application.unhide();
  const auto window = application.find_window(LABEL);
  if (!window) return;
  // The order is fixed: a routed page always changes in a window already in front.
  (void)window->unminimise();
  (void)window->show();
  (void)window->focus();
  if (target) bridge::navigate_page(*window, *target);
}

}  // namespace

void focus_and_go(host::Application& application, std::optional<url::Url> target) {
  const auto posted = application.post_to_ui([&application, target = std::move(target)] { bring_forward_and_route(application, target); });
  (void)posted;  // When the loop has ended there is nothing to bring forward.
}

void return_to_product(host::Application& application, url::Url target) {
  const auto posted = application.post_to_ui([&application, target = std::move(target)] {
    const auto window = application.find_window(LABEL);
    if (!window) return;
    // A window the user put away stays put away: the offline page that found the product
    // again while nobody was looking routes it where it is, without taking the screen or
    // the keyboard from whatever the user is doing.
    const bool put_away = !window->is_visible().value_or(true) || window->is_minimised().value_or(false);
    if (put_away) {
      bridge::navigate_page(*window, target);
      return;
    }
    bring_forward_and_route(application, target);
  });
  (void)posted;  // When the loop has ended there is nothing to route.
}

}  // namespace noxa::main_window

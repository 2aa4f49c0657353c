#include "core/theme/theme.hpp"

#include <string>
#include <variant>

#include "core/bridge/page_calls.hpp"
#include "core/main_window/main_window.hpp"
#include "support/log.hpp"

namespace noxa::theme {
namespace {

void apply(host::Window& window, host::Theme theme) {
  paint_ground(window, theme);
  bridge::tell_page_theme(window, theme);
}

}  // namespace

void follow_theme(host::Application& application, host::Window& window) {
  auto theme = window.theme();
  if (!theme) log_line("could not read the window theme, assuming light: " + theme.error().message);
  apply(window, theme.value_or(host::Theme::light));

  // The listener looks the window up when it runs rather than holding a handle, so that
  // nothing the window owns refers back to it.
  auto subscription = window.on_window_event([&application](const host::WindowEvent& event) {
    const auto* changed = std::get_if<host::ThemeChanged>(&event);
    if (!changed) return host::EventVerdict::proceed;
    if (auto main = application.find_window(main_window::LABEL)) apply(*main, changed->theme);
    return host::EventVerdict::proceed;
  });
  // The main window is never destroyed by the shell, so it is followed for the process's life.
  subscription.keep_forever();
}

void paint_ground(host::Window& window, host::Theme theme) {
  const host::Colour ground = main_window::ground_colour(theme);
  // The web view is repainted only over a repainted window, so that the two grounds never
  // disagree: the window's own shows at the edges while it is being resized.
  auto painted = window.set_background_colour(ground);
  if (painted) painted = window.set_webview_background_colour(ground);
  // A window closed meanwhile has no ground left to paint.
  if (!painted && !painted.error().is_gone()) log_line("could not repaint the native window ground: " + painted.error().message);
}

}  // namespace noxa::theme

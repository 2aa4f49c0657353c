#include "core/bridge/page_calls.hpp"

#include <string>

#include "core/text/page_scripts.hpp"
#include "support/log.hpp"

namespace noxa::bridge {
namespace {

constexpr std::string_view main_window_label = "main";

}  // namespace

void navigate_page(host::Window& window, const url::Url& target) {
  if (auto evaluated = window.evaluate_script(text::navigate_script(target.href())); !evaluated) {
    log_line("soft navigation failed, falling back: " + evaluated.error());
    // The page must still arrive at the address, so the window loads it itself; there is
    // nobody left to tell when that fails too.
    (void)window.navigate(target.href());
  }
}

void tell_page_theme(host::Window& window, host::Theme theme) {
  const std::string_view scheme = theme == host::Theme::dark ? "dark" : "light";
  if (auto evaluated = window.evaluate_script(text::theme_script(scheme)); !evaluated) {
    log_line("could not tell the page about the theme: " + evaluated.error());
  }
}

void dispatch_call_action(host::Application& application, std::string_view call_id, std::string_view action) {
  const auto window = application.find_window(main_window_label);
  if (!window) {
    log_line("call action " + std::string(action) + " had no window to reach");
    return;
  }
  if (auto evaluated = window->evaluate_script(text::call_action_script(call_id, action)); !evaluated) {
    log_line("could not dispatch the call action: " + evaluated.error());
  }
}

void send_wake(host::Window& window) {
  // A wake that cannot be delivered is simply the next one's job; nothing is logged.
  (void)window.evaluate_script(std::string(text::WAKE_SCRIPT));
}

}  // namespace noxa::bridge

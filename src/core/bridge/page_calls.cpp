#include "core/bridge/page_calls.hpp"

#include <string>

#include "core/origin/origin.hpp"
#include "core/text/page_scripts.hpp"
#include "support/log.hpp"

namespace noxa::bridge {
namespace {

// The documents the shell's scripts may speak to. Whatever else is on top (an embed host's
// page, a blank document) has the bridge object too, and would hear a routed address (with
// whatever token its query carries) or a call's answer if the script went to it.
bool is_product_document(std::string_view committed_address) {
  const auto address = url::parse(committed_address);
  return address && origin::is_product_url(*address);
}

bool is_product_or_local_shell_document(std::string_view committed_address) {
  const auto address = url::parse(committed_address);
  return address && (origin::is_product_url(*address) || origin::is_local_shell_url(*address));
}

}  // namespace

void navigate_page(host::Window& window, const url::Url& target) {
  const auto evaluated = window.evaluate_script_in(text::navigate_script(target.href()), is_product_document);
  if (evaluated && *evaluated) return;
  // A closed window has no page left to route.
  if (!evaluated && evaluated.error().is_gone()) return;
  // The page must still arrive at the address, so the window loads it itself; there is
  // nobody left to tell when that fails too. A page that is not the product's never hears
  // the address: the load replaces it.
  if (!evaluated) log_line("soft navigation failed, falling back: " + evaluated.error().message);
  (void)window.navigate(target.href());
}

void tell_page_theme(host::Window& window, host::Theme theme) {
  const std::string_view scheme = theme == host::Theme::dark ? "dark" : "light";
  if (auto evaluated = window.evaluate_script_in(text::theme_script(scheme), is_product_or_local_shell_document);
      !evaluated && !evaluated.error().is_gone()) {
    log_line("could not tell the page about the theme: " + evaluated.error().message);
  }
}

void dispatch_call_action(host::Application& application, std::string_view call_id, std::string_view action) {
  const auto window = application.find_window(MAIN_WINDOW_LABEL);
  if (!window) {
    log_line("call action " + std::string(action) + " had no window to reach");
    return;
  }
  if (auto evaluated = window->evaluate_script_in(text::call_action_script(call_id, action), is_product_document); !evaluated) {
    log_line("could not dispatch the call action: " + evaluated.error().message);
  }
}

void send_wake(host::Window& window) {
  // A wake that cannot be delivered is simply the next one's job; nothing is logged.
  (void)window.evaluate_script_in(std::string(text::WAKE_SCRIPT), is_product_document);
}

}  // namespace noxa::bridge

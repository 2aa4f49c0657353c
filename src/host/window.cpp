/*
 * Carries each window operation from the calling thread to the UI thread and runs the backend's
 * protected hook there. Most operations go through `ask`, which blocks until the hook has
 * answered; plain script evaluation, navigation and listener removal go through `post`, which only
 * queues the hook when called from another thread. Failures are sorted on the way back: gone when
 * the application, its loop or the window has ended, failed when a live window's hook refused.
 */
#include "host/window.hpp"

#include <type_traits>
#include <utility>

#include "host/application.hpp"
#include "host/ui_thread.hpp"

namespace noxa::host {
namespace {

std::unexpected<WindowError> gone() {
  return std::unexpected(WindowError::gone());
}

// A hook's own failure: the window is there and refused.
template <typename Value>
WindowResult<Value> from_hook(Result<Value> answer) {
  if (!answer) return std::unexpected(WindowError::failed(std::move(answer.error())));
  // A void answer has no value to move out, so success is built from nothing.
  if constexpr (std::is_void_v<Value>) {
    return {};
  } else {
    return std::move(*answer);
  }
}

}  // namespace

// The handle must be owned by a `shared_ptr`: `post` from another thread and `on_window_event`
// call `shared_from_this`, which throws for any other owner. Both members are set only here, so
// other threads can read them without a lock.
Window::Window(std::weak_ptr<Application> application, std::string label)
    : application_(std::move(application)), label_(std::move(label)) {}

// Off the UI thread this blocks, so a caller must not hold a lock that the UI thread may need
// before it reaches the question.
template <typename Value>
WindowResult<Value> Window::ask(std::function<Result<Value>(Window&)> hook) {
  const auto application = application_.lock();
  if (!application) return gone();
  // The caller waits for the answer, so the handle outlives the question. The outer
  // failure is ask_ui's own (the loop has ended, so the window with it); the inner one is
  // the window's answer.
  auto answer = ask_ui<WindowResult<Value>>(*application, [this, hook = std::move(hook)]() -> Result<WindowResult<Value>> {
    // The window may have closed while the question was queued. A hook error "x" leaves here as a
    // successful outer result holding `failed("x")`, which keeps it apart from a question that
    // never ran.
    if (!is_open()) return WindowResult<Value>(gone());
    return from_hook<Value>(hook(*this));
  });
  // The message is `ask_ui`'s own text rather than `WINDOW_GONE`, so callers should test the kind,
  // not the words.
  if (!answer) return std::unexpected(WindowError::gone(std::move(answer.error())));
  return std::move(*answer);
}

WindowStatus Window::post(std::function<Status(Window&)> hook) {
  const auto application = application_.lock();
  // This early check lets the caller hear of a window already closed; the check inside the task
  // covers one that closes after posting.
  if (!application || !is_open()) return gone();
  if (application->on_ui_thread()) {
    return from_hook<void>(hook(*this));
  }
  // The task keeps the handle (which holds nothing strongly), since callers commonly look
  // a window up, post to it and drop the handle at once.
  auto posted = application->post_to_ui([self = shared_from_this(), hook = std::move(hook)] {
    // Nobody waits for a posted operation, so its answer has nowhere to go.
    if (self->is_open()) static_cast<void>(hook(*self));
  });
  if (!posted) return std::unexpected(WindowError::gone(std::move(posted.error())));
  return {};
}

WindowStatus Window::show() {
  return ask<void>([](Window& window) { return window.show_on_ui(); });
}

WindowStatus Window::show_without_focus() {
  return ask<void>([](Window& window) { return window.show_without_focus_on_ui(); });
}

WindowStatus Window::hide() {
  return ask<void>([](Window& window) { return window.hide_on_ui(); });
}

WindowStatus Window::focus() {
  return ask<void>([](Window& window) { return window.focus_on_ui(); });
}

WindowStatus Window::unminimise() {
  return ask<void>([](Window& window) { return window.unminimise_on_ui(); });
}

WindowStatus Window::close() {
  return ask<void>([](Window& window) { return window.close_on_ui(); });
}

WindowResult<bool> Window::is_visible() {
  return ask<bool>([](Window& window) { return window.is_visible_on_ui(); });
}

WindowResult<bool> Window::is_minimised() {
  return ask<bool>([](Window& window) { return window.is_minimised_on_ui(); });
}

WindowResult<bool> Window::is_focused() {
  return ask<bool>([](Window& window) { return window.is_focused_on_ui(); });
}

WindowStatus Window::set_always_on_top(bool on) {
  return ask<void>([on](Window& window) { return window.set_always_on_top_on_ui(on); });
}

WindowStatus Window::set_visible_on_all_workspaces(bool on) {
  return ask<void>([on](Window& window) { return window.set_visible_on_all_workspaces_on_ui(on); });
}

WindowStatus Window::stay_above(std::string label) {
  return ask<void>([label = std::move(label)](Window& window) { return window.stay_above_on_ui(label); });
}

WindowStatus Window::request_user_attention(AttentionKind kind) {
  return ask<void>([kind](Window& window) { return window.request_user_attention_on_ui(kind); });
}

WindowResult<Theme> Window::theme() {
  return ask<Theme>([](Window& window) { return window.theme_on_ui(); });
}

WindowStatus Window::set_background_colour(std::optional<Colour> colour) {
  return ask<void>([colour](Window& window) { return window.set_background_colour_on_ui(colour); });
}

WindowStatus Window::set_webview_background_colour(std::optional<Colour> colour) {
  return ask<void>([colour](Window& window) { return window.set_webview_background_colour_on_ui(colour); });
}

WindowStatus Window::evaluate_script(std::string script) {
  // The closure owns the script because, off the UI thread, `post` can return before the hook
  // reads it.
  return post([script = std::move(script)](Window& window) { return window.evaluate_script_on_ui(script); });
}

WindowResult<bool> Window::evaluate_script_in(std::string script, std::function<bool(std::string_view)> accepts) {
  return ask<bool>([script = std::move(script), accepts = std::move(accepts)](Window& window) {
    return window.evaluate_script_in_on_ui(script, accepts);
  });
}

WindowResult<std::string> Window::current_address() {
  return ask<std::string>([](Window& window) { return window.current_address_on_ui(); });
}

WindowStatus Window::replace_initialisation_scripts(std::vector<std::string> scripts) {
  return ask<void>([scripts = std::move(scripts)](Window& window) { return window.replace_initialisation_scripts_on_ui(scripts); });
}

WindowStatus Window::navigate(std::string address) {
  return post([address = std::move(address)](Window& window) { return window.navigate_on_ui(address); });
}

Subscription Window::on_window_event(WindowEventListener listener) {
  // Capturing the listener by reference is sound only because `ask` does not return until the hook
  // has run or been dropped.
  auto key =
      ask<std::uint64_t>([&listener](Window& window) -> Result<std::uint64_t> { return window.add_listener_on_ui(std::move(listener)); });
  // The hook answers a plain key and cannot refuse, so an error here means the window is gone.
  if (!key) return {};
  // Cancelling posts rather than asks, so dropping a subscription never waits for the UI thread.
  // From another thread the listener can therefore still be called until the removal task runs.
  // With key 7, that task calls `remove_listener_on_ui(7)`.
  return Subscription([self = shared_from_this(), key = *key] {
    // A window (or loop) already gone took its listeners with it: nothing is left to remove.
    static_cast<void>(self->post([key](Window& window) -> Status {
      window.remove_listener_on_ui(key);
      return {};
    }));
  });
}

}  // namespace noxa::host

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "support/log.hpp"

namespace noxa::main_window {

void reload_when_the_web_process_ends(host::Application& application, host::Window& window, CrashLoopLimits limits) {
  using Clock = CrashLoopLimits::Clock;
  // The times of the reloads within the last window of the limit; UI thread only.
  auto recent = std::make_shared<std::deque<Clock::time_point>>();
  auto gave_up = std::make_shared<bool>(false);
  auto subscription = window.on_window_event([&application, limits, recent, gave_up](const host::WindowEvent& event) {
    const auto* ended = std::get_if<host::WebProcessEnded>(&event);
    if (!ended) return host::EventVerdict::proceed;
    const Clock::time_point now = limits.now();
    while (!recent->empty() && now - recent->front() >= limits.window) recent->pop_front();
    if (recent->size() >= limits.reloads) {
      // A page that takes its process down every time it loads would otherwise spin the
      // machine; the window stays as it is until the user acts (a deep link, a relaunch).
      if (!*gave_up) {
        log_line("the web process ended unexpectedly (" + ended->reason + ") " + std::to_string(recent->size() + 1) +
                 " times in a row; the page is not reloaded again");
      }
      *gave_up = true;
      return host::EventVerdict::proceed;
    }
    *gave_up = false;
    recent->push_back(now);
    log_line("the web process ended unexpectedly (" + ended->reason + "); reloading " + std::string(origin::PRODUCT_ORIGIN));
    // The product's start address; when the product cannot be reached the failed load
    // turns into the offline page, as at launch. Posted: the engine is still inside its
    // notification about the process.
    // When the loop has ended there is nothing to reload; a failed load reports itself.
    static_cast<void>(application.post_to_ui([&application] {
      if (auto main = application.find_window(LABEL)) static_cast<void>(main->navigate(std::string(origin::PRODUCT_ORIGIN) + "/"));
    }));
    return host::EventVerdict::proceed;
  });
  subscription.keep_forever();
}

}  // namespace noxa::main_window

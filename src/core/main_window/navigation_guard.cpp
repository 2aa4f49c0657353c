#include "core/main_window/navigation_guard.hpp"

#include <algorithm>
#include <utility>

#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "core/url/url.hpp"
#include "support/log.hpp"

namespace noxa::main_window {
namespace {

void navigate_main_window(host::Application& application, const url::Url& target) {
  // Queued rather than issued inside the guard: the web view is in the middle of deciding
  // on the navigation that this one replaces.
  const auto posted = application.post_to_ui([&application, address = target.href()] {
    if (auto window = application.find_window(LABEL)) (void)window->navigate(address);
  });
  (void)posted;  // A loop that has ended has no window left to route.
}

}  // namespace

HandOffLimiter::HandOffLimiter(Limits limits, Now now) : limits_(limits), now_(std::move(now)) {}

bool HandOffLimiter::admit(std::string_view address) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  const Clock::duration horizon = std::max(limits_.repeat_window, limits_.burst_window);
  while (!recent_.empty() && now - recent_.front().at >= horizon) recent_.pop_front();
  const bool repeated = std::ranges::any_of(
      recent_, [&](const HandOff& earlier) { return earlier.address == address && now - earlier.at < limits_.repeat_window; });
  const auto in_burst = std::ranges::count_if(recent_, [&](const HandOff& earlier) { return now - earlier.at < limits_.burst_window; });
  if (repeated || static_cast<std::size_t>(in_burst) >= limits_.burst) return false;
  recent_.push_back(HandOff{now, std::string(address)});
  return true;
}

NavigationGuard::NavigationGuard(host::Application& application, Now now)
    : application_(application),
      hand_offs_(HandOffLimiter::Limits{}, now),
      refusals_(std::chrono::seconds(1), now),
      dropped_hand_offs_(std::chrono::seconds(1), now) {}

host::NavigationVerdict NavigationGuard::hand_to_system(const std::string& address) {
  if (!hand_offs_.admit(address)) {
    dropped_hand_offs_.log("not handed to the system, too soon after others: " + address);
    return host::NavigationVerdict::cancel;
  }
  if (auto handed = application_.open_with_system(address); !handed) {
    log_line("could not hand " + address + " to the system browser: " + handed.error());
  }
  return host::NavigationVerdict::cancel;
}

host::NavigationVerdict NavigationGuard::refuse(std::string_view address) {
  refusals_.log("navigation refused: " + std::string(address));
  return host::NavigationVerdict::cancel;
}

host::NavigationVerdict NavigationGuard::decide(const host::NavigationRequest& request) {
  const auto parsed = url::parse(request.url);
  // The engine only hands over addresses it parsed itself; refuse anything else outright.
  if (!parsed) return refuse(request.url);

  const origin::NavigationDecision decision = origin::decide_navigation(*parsed);
  if (request.kind == host::NavigationRequest::Kind::open_in_browser) {
    // The user chose, from the window's own menu, to see a link in the browser: any web
    // address goes there, the product's own included. Mail, telephone and the other
    // addresses the window would hand over go where they always go; nothing else (a
    // script, a data or file address, a deep link) is anything a browser should be handed.
    const bool web_address = parsed->scheme() == "http" || parsed->scheme() == "https";
    if (web_address || decision.action == origin::NavigationAction::hand_to_system) return hand_to_system(parsed->href());
    return refuse(parsed->href());
  }
  if (request.kind == host::NavigationRequest::Kind::new_window) {
    // A page may ask for a window of its own only to show more of the product, which then
    // loads in the main window, or to open the web outside the shell. Anything else would
    // replace the product page with something a frame chose (a blank or script-made
    // document, the local shell page, an embed host at the top level) or start another
    // program without the user following a link to it.
    if (origin::is_product_url(*parsed)) return host::NavigationVerdict::allow;
    const bool web_address = parsed->scheme() == "http" || parsed->scheme() == "https";
    if (web_address && decision.action == origin::NavigationAction::hand_to_system) return hand_to_system(parsed->href());
    return refuse(parsed->href());
  }
  switch (decision.action) {
    case origin::NavigationAction::allow:
      return host::NavigationVerdict::allow;
    case origin::NavigationAction::navigate_main_window:
      navigate_main_window(application_, decision.url);
      return host::NavigationVerdict::cancel;
    case origin::NavigationAction::hand_to_system:
      return hand_to_system(parsed->href());
    case origin::NavigationAction::refuse:
      return refuse(parsed->href());
  }
  return host::NavigationVerdict::cancel;
}

}  // namespace noxa::main_window

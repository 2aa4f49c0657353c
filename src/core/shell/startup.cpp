#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/commands/commands.hpp"
#include "core/downloads/downloads.hpp"
#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "core/reachability/reachability.hpp"
#include "core/ring/ring.hpp"
#include "core/shell/shell.hpp"
#include "core/theme/theme.hpp"
#include "core/url/url.hpp"
#include "core/wake/wake.hpp"
#include "support/log.hpp"
#include "support/worker_pool.hpp"

namespace noxa::shell {

int run_shell_with(host::ApplicationBuilder& builder, const host::Manifest& manifest) {
  builder.add_single_instance(on_second_launch);
  builder.add_opener();
  builder.add_deep_link();
  builder.add_window_state({host::WindowStateProperty::size,
                            host::WindowStateProperty::position,
                            host::WindowStateProperty::maximised,
                            host::WindowStateProperty::full_screen});
  if (manifest.add_on_configuration.contains("updater")) builder.add_updater();

  // The blocking pool of the commands that wait; it lives as long as the event loop.
  WorkerPool workers;
  builder.set_command_handler(
      [&workers](host::Application& application, host::Invocation& invocation) {
        return commands::dispatch_command(application, invocation, workers);
      },
      commands::caller_rules());
  builder.set_setup(
      [](host::Application& application, const std::vector<std::string>& arguments) { return setup_shell(application, arguments); });

  auto application = builder.build(manifest);
  if (!application) fatal("NOXA Desktop failed to start: " + application.error());
  const int status = (*application)->run();
  // Its tasks finish while the application is still whole, so that none is left holding it
  // (they hold it weakly) when it ends here, on this thread.
  workers.shut_down();
  return status;
}

Status setup_shell(host::Application& application, const std::vector<std::string>& arguments) {
  return setup_shell(application, arguments, [] { return reachability::start_url(); });
}

bool launched_hidden(const std::vector<std::string>& arguments) {
  // The first argument is the program itself.
  return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), host::HIDDEN_ARGUMENT) != arguments.end();
}

Status setup_shell(host::Application& application,
                   const std::vector<std::string>& arguments,
                   const std::function<url::Url()>& start_address) {
  // The ring state joins the application's state before anything else.
  ring::ring_state(application);
  if (ring_demo_requested()) {
    log_line("NOXA_RING_DEMO — opening the ring card with sample data");
    open_ring_demo(application);
  }

  // A link that started the shell is the main window's first address, so the window loads
  // it once instead of loading the product's start and then being sent on. The host hands
  // the launch's own links over as the first deep-link event, right after set-up: that event
  // only brings the window forward. Offline, the offline page comes first as always, and the
  // link is routed as any other.
  url::Url first_address = start_address();
  // Shared by the listener's copies; deep-link events arrive on the UI thread.
  auto opened_link = std::make_shared<std::optional<std::string>>();
  if (origin::is_product_url(first_address)) {
    if (auto target = launch_link_target(arguments)) {
      *opened_link = target->href();
      first_address = std::move(*target);
    }
  }
  auto deep_links = application.listen(host::DEEP_LINK_EVENT, [&application, opened_link](std::string_view payload) {
    // The launch's own link: the window is on its way there already.
    if (const auto opened = std::exchange(*opened_link, std::nullopt)) {
      if (const auto target = deep_link_target(payload); target && target->href() == *opened) {
        main_window::focus_and_go(application, std::nullopt);
        return;
      }
    }
    on_deep_link(application, payload);
  });
  deep_links.keep_forever();

  const auto developer_tools = inspector_requested() ? main_window::DeveloperTools::on : main_window::DeveloperTools::off;
  auto window = main_window::build_main_window(application, first_address, downloads::main_window_downloads(application), developer_tools);
  if (!window) return failure(window.error());
  main_window::hide_on_close(application, **window);
  main_window::offline_page_on_network_failure(application, **window);
  main_window::reload_when_the_web_process_ends(application, **window);

  // Before the window is shown, so that its first frame is on the ground of its own theme.
  theme::follow_theme(application, **window);

  // Started at login, the window stays unshown with its page loaded and listening: a call,
  // a notification's click, a link or a second launch brings it forward as always.
  if (!launched_hidden(arguments)) {
    if (auto shown = (*window)->show(); !shown) return failure(shown.error().message);
  }

  wake::start_wake_thread(application);

  if (self_test_requested()) start_self_test(application);
  return {};
}

void on_second_launch(host::Application& application, const std::vector<std::string>& arguments, const std::string&) {
  if (launched_hidden(arguments)) return;
  const auto window = application.find_window(main_window::LABEL);
  if (!window) return;
  // Each step runs even when the one before it failed.
  (void)window->unminimise();
  (void)window->show();
  (void)window->focus();
}

std::optional<url::Url> deep_link_target(std::string_view payload) {
  const auto addresses = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!addresses.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(addresses.size());
  for (const auto& address : addresses) {
    if (!address.is_string()) return std::nullopt;
    auto parsed = url::parse(address.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    links.push_back(std::move(*parsed));
  }
  for (const auto& link : links) {
    if (auto target = origin::deep_link_to_url(link)) return target;
  }
  return std::nullopt;
}

std::optional<url::Url> launch_link_target(const std::vector<std::string>& arguments) {
  // The first argument is the program itself; the others that are links of the shell's
  // own scheme (deep_link_to_url answers nothing for any other) are the ones the host hands
  // over as the launch's deep links.
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const auto parsed = url::parse(arguments[index]);
    if (!parsed) continue;
    if (auto target = origin::deep_link_to_url(*parsed)) return target;
  }
  return std::nullopt;
}

void on_deep_link(host::Application& application, std::string_view payload) {
  if (auto target = deep_link_target(payload)) main_window::focus_and_go(application, std::move(*target));
}

}  // namespace noxa::shell

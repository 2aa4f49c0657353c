#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/location/location.hpp"
#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/backend.hpp"
#include "host/manifest.hpp"
#include "support/result.hpp"

namespace noxa::shell {

// The application manifest compiled into the program.
const host::Manifest& shell_manifest();

// Configures the host, builds the application and runs its event loop; returns the exit
// status when the application quits. A failure to build is fatal. Defined beside the
// process entry, since it names the backend's builder (src/core/shell/run_shell.cpp).
int run_shell(int argc, char** argv);

// run_shell's work on a given builder: the add-ons in their order, the command handler,
// the set-up step, then the build and the event loop.
int run_shell_with(host::ApplicationBuilder& builder, const host::Manifest& manifest);

// The set-up step: runs once on the UI thread when the host is ready. The main window is
// built hidden at the start address (the launch probe's answer; when that is the product,
// the address a link of the shell's own scheme among the arguments names), gets its
// listeners, and only then is shown; a failure to build or show it is returned, with no window shown. A
// launch with --hidden (the autostart entry's) leaves the window unshown, with everything
// else running, until something brings it forward.
[[nodiscard]] Status setup_shell(host::Application& application, const std::vector<std::string>& arguments);
// The same with the start address given (tests give one instead of probing the network).
[[nodiscard]] Status setup_shell(host::Application& application,
                                 const std::vector<std::string>& arguments,
                                 const std::function<url::Url()>& start_address);

// Whether a launch's arguments (the program first) ask for the main window to stay unshown.
[[nodiscard]] bool launched_hidden(const std::vector<std::string>& arguments);

// Brings the main window forward, unless the launch asked to stay hidden (an autostart that
// finds the shell already running leaves the window as it is).
void on_second_launch(host::Application& application, const std::vector<std::string>& arguments, const std::string& working_directory);

// The listener of the deep-link event; the payload is a JSON array of address strings.
void on_deep_link(host::Application& application, std::string_view payload);
// The product address a deep-link payload routes to: the first of its links that names one,
// and nothing when any entry is not an address.
[[nodiscard]] std::optional<url::Url> deep_link_target(std::string_view payload);
// The product address the first link of the shell's own scheme among a launch's arguments
// (the program first) names, if any.
[[nodiscard]] std::optional<url::Url> launch_link_target(const std::vector<std::string>& arguments);

// The developer switches, read once during set-up: NOXA_RING_DEMO by its presence alone,
// NOXA_DESKTOP_SELF_TEST only when it is exactly "1".
bool ring_demo_requested();
bool self_test_requested();
// NOXA_INSPECTOR, read once during set-up: exactly "1" offers the engine's web inspector.
bool inspector_requested();

// Opens the ring card with the sample call ("Café Amor", a video call) and touches no ring.
void open_ring_demo(host::Application& application);

// The self-test's thread, "noxa-self-test".
inline constexpr std::string_view SELF_TEST_THREAD_NAME = "noxa-self-test";

// The pause before the self-test posts its notice, so that the main window and its page are
// up by then; tests shorten it.
inline constexpr std::chrono::milliseconds SELF_TEST_PAUSE = std::chrono::seconds(3);

// Owns the self-test's thread; kept in the application's state. Dropping it (the host drops
// its state once its event loop has ended, while the application is still whole) asks the
// self-test to stop and waits for its thread to end, so the thread never outlives the
// application it uses. Stopping is prompt: the pause and the location request both end on
// the request, and nothing else the self-test does waits.
class SelfTestThread {
 public:
  explicit SelfTestThread(std::jthread thread) : thread_(std::move(thread)) {}
  ~SelfTestThread();
  SelfTestThread(const SelfTestThread&) = delete;
  SelfTestThread& operator=(const SelfTestThread&) = delete;

 private:
  std::jthread thread_;
};

// Starts the self-test on its own thread and registers the thread's owner in the
// application's state. Called by set-up on the UI thread; a thread that cannot start is
// fatal. A second call while one is registered leaves the first the only self-test.
void start_self_test(host::Application& application, std::chrono::milliseconds pause = SELF_TEST_PAUSE);

// The self-test: after the pause it posts the self-test notification (a click opens the
// tickets page), then prints the location readiness, the provider and the outcome of one
// location request (FIX or NO FIX) on standard error. A stop request ends the pause at once
// (nothing is posted) and ends a waiting location request with "the shell is closing".
void run_self_test(host::Application& application, std::stop_token stop, std::chrono::milliseconds pause = SELF_TEST_PAUSE);

// The self-test's location lines, without the log prefix.
std::string self_test_fix_line(const location::Fix& fix);
std::string self_test_no_fix_line(const location::LocateError& error, std::int32_t status);

}  // namespace noxa::shell

// The two developer switches: the ring demo opens the ring card with sample data, and the
// self-test posts a notification whose click must open the tickets page, then runs the
// location chain end to end and prints what it found.

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/location/location.hpp"
#include "core/main_window/main_window.hpp"
#include "core/notify/notifications.hpp"
#include "core/origin/origin.hpp"
#include "core/readiness/readiness.hpp"
#include "core/ring/ring.hpp"
#include "core/shell/shell.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"
#include "support/system.hpp"

namespace noxa::shell {
namespace {

std::string fixed_six(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

// The shortest decimal form that reads back as the same number: 35 stays 35, 35.5 stays 35.5.
std::string shortest(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

}  // namespace

bool ring_demo_requested() {
  return std::getenv("NOXA_RING_DEMO") != nullptr;
}

bool self_test_requested() {
  const char* value = std::getenv("NOXA_DESKTOP_SELF_TEST");
  return value != nullptr && std::string_view(value) == "1";
}

bool inspector_requested() {
  const char* value = std::getenv("NOXA_INSPECTOR");
  return value != nullptr && std::string_view(value) == "1";
}

void open_ring_demo(host::Application& application) {
  // Only the card: no ring is registered, nothing rings and nothing is posted.
  ring::open_ring_card(application, ring::RingCardData{.call_id = "demo-call", .title = "Café Amor", .kind = "video call"});
}

std::string self_test_fix_line(const location::Fix& fix) {
  return "self-test location: FIX lat=" + fixed_six(fix.lat) + " lng=" + fixed_six(fix.lng) + " accuracy=" + shortest(fix.accuracy_m) + "m";
}

std::string self_test_no_fix_line(const location::LocateError& error, std::int32_t status) {
  return "self-test location: NO FIX code=" + std::to_string(error.code) + " status=" + std::to_string(status) + " " + error.message;
}

SelfTestThread::~SelfTestThread() {
  // Said outright rather than left to the thread's own destructor: the stop comes first, so
  // the join below waits only for what the self-test does after it has been told.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void start_self_test(host::Application& application, std::chrono::milliseconds pause) {
  try {
    // The thread holds the application by reference: its owner in the state is dropped, and
    // the thread joined, while the application is still whole.
    std::jthread thread([&application, pause](std::stop_token stop) {
      name_this_thread(SELF_TEST_THREAD_NAME);
      run_self_test(application, std::move(stop), pause);
    });
    // A refused owner (a self-test runs already) is dropped here, which stops its thread.
    (void)application.state().add(std::make_shared<SelfTestThread>(std::move(thread)));
  } catch (const std::system_error& error) {
    fatal(error.what());
  }
}

void run_self_test(host::Application& application, std::stop_token stop, std::chrono::milliseconds pause) {
  // Taken first, while set-up has only just started the thread: the request below and the
  // status read after it use this one broker, and the self-test does not make one of its own
  // in a state that the ending application is dropping.
  const auto broker = location::broker(application);

  // The main window and its page are up by then. The pause ends early only to stop.
  {
    std::mutex pause_mutex;
    std::condition_variable_any paused;
    std::unique_lock lock(pause_mutex);
    (void)paused.wait_for(lock, stop, pause, [] { return false; });
  }
  if (stop.stop_requested()) return;

  const auto target = origin::resolve_page_href("/tickets");
  notify::NotificationRequest notice;
  notice.title = "NOXA Desktop self-test";
  notice.subtitle = "Click me";
  notice.body = "If clicking this opens your tickets, the bridge works end to end.";
  notice.identifier = std::string(settings::APP_IDENTIFIER);
  auto posted = notify::post_notification(application, std::move(notice), [&application, target](notify::NotificationOutcome) {
    main_window::focus_and_go(application, target);
  });
  if (posted) {
    log_line("self-test notification posted");
  } else {
    log_line("self-test notification FAILED: " + posted.error());
  }

  log_line("self-test location: readiness = " + readiness::geo_readiness().diagnostic());
  log_line("self-test location: provider  = Shell");

  const location::LocateRequest request{.timeout_ms = 20000, .maximum_age_ms = 45000, .newer_than_ms = 0, .high_accuracy = true};
  const auto answer =
      broker ? broker->locate(request, stop) : location::LocateAnswer(std::unexpected(location::LocateError{2, "the shell is closing"}));
  if (answer) return log_line(self_test_fix_line(*answer));
  const std::int32_t status = broker ? broker->snapshot().authorization : -1;
  log_line(self_test_no_fix_line(answer.error(), status));
}

}  // namespace noxa::shell

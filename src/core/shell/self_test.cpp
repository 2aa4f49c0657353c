// The two developer switches: the ring demo opens the ring card with sample data, and the
// self-test posts a notification whose click must open the tickets page, then runs the
// location chain end to end and prints what it found.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

void run_self_test(host::Application& application) {
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the main window and its page are up by then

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
  const auto answer = location::locate(application, request);
  if (answer) return log_line(self_test_fix_line(*answer));
  const auto broker = location::broker(application);
  const std::int32_t status = broker ? broker->snapshot().authorization : -1;
  log_line(self_test_no_fix_line(answer.error(), status));
}

}  // namespace noxa::shell

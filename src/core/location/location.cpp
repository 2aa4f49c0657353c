#include "core/location/location.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <stop_token>
#include <utility>

#include "host/platform_texts.hpp"
#include "support/log.hpp"

namespace noxa::location {
namespace {

using Clock = std::chrono::steady_clock;

nlohmann::ordered_json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

double system_wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration<double, std::milli>(since_epoch).count();
}

std::optional<double> finite(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> finite_not_negative(std::optional<double> value) {
  value = finite(value);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

LocateError error(std::uint8_t code, std::string_view message) {
  return LocateError{code, std::string(message)};
}

}  // namespace

// The one state every caller, the provider and the idle stopper share: one mutex, one
// condition variable, and every writer broadcasts after its change. C++ mutexes are never
// poisoned, and no writer here can leave the record half-changed (each write is one
// assignment), so a "poisoned" state has no way to arise.
struct LocationBroker::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::optional<Fix> last_fix;
  std::optional<std::string> last_error;
  std::optional<Clock::time_point> last_asked;
  std::uint64_t waiters = 0;
  std::int32_t authorization = host::LOCATION_NOT_DETERMINED;
  bool updating = false;
  bool services_off = false;
  bool closing = false;  // the broker is ending: parked calls leave at once

  template <typename Change>
  void write(Change&& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

namespace {

// The provider's reports, written into the shared state on the UI thread. It holds the
// state, not the broker, so a late report after the broker has gone is harmless.
class StateListener final : public host::LocationListener {
 public:
  explicit StateListener(std::shared_ptr<LocationBroker::Shared> shared) : shared_(std::move(shared)) {}

  void sample(const host::LocationSample& sample) override {
    auto fix = fix_from_sample(sample);
    if (!fix) return;  // no change, so nobody is woken
    shared_->write([&](LocationBroker::Shared& state) {
      state.last_fix = std::move(*fix);
      state.last_error.reset();
    });
  }
  void failure(std::string text) override {
    shared_->write([&](LocationBroker::Shared& state) { state.last_error = std::move(text); });
  }
  void authorization(std::int32_t status) override {
    shared_->write([&](LocationBroker::Shared& state) { state.authorization = status; });
  }
  void services_off(bool off) override {
    shared_->write([&](LocationBroker::Shared& state) { state.services_off = off; });
  }

 private:
  std::shared_ptr<LocationBroker::Shared> shared_;
};

}  // namespace

nlohmann::ordered_json Fix::to_json() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["lat"] = number_or_null(lat);
  json["lng"] = number_or_null(lng);
  json["accuracyM"] = number_or_null(accuracy_m);
  json["altitudeM"] = number_or_null(altitude_m);
  json["altitudeAccuracyM"] = number_or_null(altitude_accuracy_m);
  json["headingDeg"] = number_or_null(heading_deg);
  json["speedMps"] = number_or_null(speed_mps);
  json["timestampMs"] = number_or_null(timestamp_ms);
  return json;
}

nlohmann::ordered_json LocateError::to_json() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = code;
  json["message"] = message;
  return json;
}

LocateRequest normalise_request(std::optional<std::uint64_t> timeout_ms,
                                std::optional<std::uint64_t> maximum_age_ms,
                                std::optional<bool> high_accuracy,
                                std::optional<double> newer_than_ms) {
  LocateRequest request;
  if (timeout_ms) request.timeout_ms = std::clamp<std::uint64_t>(*timeout_ms, 1, MAXIMUM_TIMEOUT_MS);
  request.maximum_age_ms = maximum_age_ms.value_or(0);
  if (newer_than_ms && std::isfinite(*newer_than_ms) && *newer_than_ms > 0) request.newer_than_ms = *newer_than_ms;
  request.high_accuracy = high_accuracy.value_or(false);
  return request;
}

bool is_acceptable(const Fix& fix, double start_ms, std::uint64_t maximum_age_ms, double newer_than_ms) {
  const double age = std::max(start_ms - fix.timestamp_ms, 0.0);
  const bool young_enough = maximum_age_ms == 0 || static_cast<double>(maximum_age_ms) >= age || fix.timestamp_ms > start_ms;
  return young_enough && fix.timestamp_ms > newer_than_ms;
}

std::optional<Fix> fix_from_sample(const host::LocationSample& sample) {
  const bool is_position = std::isfinite(sample.latitude) && std::isfinite(sample.longitude) && std::abs(sample.latitude) <= 90 &&
                           std::abs(sample.longitude) <= 180 && std::isfinite(sample.accuracy_m) && sample.accuracy_m >= 0 &&
                           std::isfinite(sample.timestamp_ms);
  if (!is_position) return std::nullopt;
  Fix fix;
  fix.lat = sample.latitude;
  fix.lng = sample.longitude;
  fix.accuracy_m = sample.accuracy_m == 0 ? 0.0 : sample.accuracy_m;  // -0 is 0
  fix.altitude_m = finite(sample.altitude_m);
  fix.altitude_accuracy_m = finite_not_negative(sample.altitude_accuracy_m);
  fix.heading_deg = finite_not_negative(sample.heading_deg);
  fix.speed_mps = finite_not_negative(sample.speed_mps);
  fix.timestamp_ms = sample.timestamp_ms;
  return fix;
}

bool should_stop_updates(bool updating,
                         std::uint64_t waiters,
                         std::optional<Clock::time_point> last_asked,
                         Clock::time_point now,
                         std::chrono::seconds idle_limit) {
  if (!updating || waiters != 0) return false;
  if (!last_asked) return true;
  // Whole seconds: 44.9 s after the last call is still "fewer than 45".
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last_asked) >= idle_limit;
}

LocationBroker::LocationBroker(host::Application& application, BrokerTiming timing)
    : application_(application),
      timing_(std::move(timing)),
      shared_(std::make_shared<Shared>()),
      listener_(std::make_shared<StateListener>(shared_)),
      workers_(WorkerPool::Limits{.maximum_threads = LOCATION_WORKERS, .idle_threads_kept = 1, .thread_name = "noxa-locate"}) {}

LocationBroker::~LocationBroker() {
  shared_->write([](Shared& state) { state.closing = true; });
  stopper_.request_stop();
  if (stopper_.joinable()) stopper_.join();
  // The workers are joined by the pool's own destructor; every parked call has just been
  // told to leave, and queued ones leave as soon as they start.
}

void LocationBroker::start_idle_stopper() {
  std::call_once(stopper_started_, [this] {
    // Failing to start it would leave the desktop's location service on for good.
    try {
      stopper_ = std::jthread([this](std::stop_token stop) { idle_stopper(stop); });
    } catch (const std::system_error& failure) {
      fatal(std::string("the location idle stopper must start: ") + failure.what());
    }
  });
}

void LocationBroker::idle_stopper(std::stop_token stop) {
  std::mutex sleep_mutex;
  std::condition_variable_any sleep;
  for (;;) {
    {
      std::unique_lock lock(sleep_mutex);
      // Woken early only to end; no state lock is held while sleeping.
      if (sleep.wait_for(lock, stop, timing_.idle_check_interval, [] { return false; }) || stop.stop_requested()) return;
    }
    bool stop_now = false;
    {
      std::lock_guard lock(shared_->mutex);
      stop_now = should_stop_updates(shared_->updating, shared_->waiters, shared_->last_asked, Clock::now(), timing_.idle_limit);
    }
    if (stop_now) ask_ui_to_stop();
  }
}

void LocationBroker::ask_ui_to_start(bool high_accuracy) {
  const auto accuracy = high_accuracy ? host::LocationAccuracy::exact : host::LocationAccuracy::approximate;
  // A refused post is ignored: the call goes on with whatever the state already holds.
  (void)application_.post_to_ui([&application = application_, shared = shared_, listener = listener_, accuracy] {
    application.location().start(accuracy, listener);
    shared->write([](Shared& state) { state.updating = true; });
  });
}

void LocationBroker::ask_ui_to_stop() {
  (void)application_.post_to_ui([&application = application_, shared = shared_] {
    application.location().stop();
    shared->write([](Shared& state) { state.updating = false; });
  });
}

LocateAnswer LocationBroker::locate(const LocateRequest& request, std::stop_token stop) {
  // A stop request wakes the wait below. The notification is made under the state's lock, so
  // it cannot fall between the loop's test of the request and its wait.
  const std::stop_callback wake_on_stop(stop, [shared = shared_] {
    std::lock_guard lock(shared->mutex);
    shared->changed.notify_all();
  });
  start_idle_stopper();
  shared_->write([](Shared& state) { state.last_asked = Clock::now(); });
  ask_ui_to_start(request.high_accuracy);
  shared_->write([](Shared& state) { ++state.waiters; });

  const double start_ms = timing_.wall_clock_ms ? timing_.wall_clock_ms() : system_wall_clock_ms();
  const auto timeout = std::chrono::milliseconds(std::min(request.timeout_ms, MAXIMUM_TIMEOUT_MS));
  const auto deadline = Clock::now() + timeout;

  const auto answer = [&]() -> LocateAnswer {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      if (shared_->closing || stop.stop_requested()) return std::unexpected(error(2, "the shell is closing"));
      if (shared_->services_off) return std::unexpected(error(2, platform_texts::location_services_off()));
      if (shared_->authorization == host::LOCATION_RESTRICTED) {
        return std::unexpected(error(1, platform_texts::location_restricted()));
      }
      if (shared_->authorization == host::LOCATION_DENIED) {
        return std::unexpected(error(1, platform_texts::location_not_allowed()));
      }
      if (shared_->last_fix && is_acceptable(*shared_->last_fix, start_ms, request.maximum_age_ms, request.newer_than_ms)) {
        return *shared_->last_fix;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        if (shared_->authorization == host::LOCATION_NOT_DETERMINED) {
          return std::unexpected(error(3, platform_texts::location_prompt_unanswered()));
        }
        if (shared_->last_error) {
          return std::unexpected(error(3, "no position within the time allowed (" + *shared_->last_error + ")"));
        }
        return std::unexpected(error(3, "no position within the time allowed"));
      }
      shared_->changed.wait_until(lock, deadline);
    }
  }();

  shared_->write([](Shared& state) {
    if (state.waiters > 0) --state.waiters;
  });
  return answer;
}

Status LocationBroker::submit(LocateRequest request, std::function<void(LocateAnswer)> done, std::function<void(std::string)> failed) {
  return workers_.spawn([this, request, done = std::move(done), failed = std::move(failed)] {
    auto answer = run_to_end([&] { return locate(request); });
    if (!answer) return failed(answer.error());
    done(std::move(*answer));
  });
}

LocationSnapshot LocationBroker::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return LocationSnapshot{
      shared_->last_fix, shared_->last_error, shared_->waiters, shared_->authorization, shared_->updating, shared_->services_off};
}

std::shared_ptr<LocationBroker> broker(host::Application& application) {
  if (auto found = application.state().get<LocationBroker>()) return found;
  // Two first callers at once must share one broker: the second waits for the first.
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto found = application.state().get<LocationBroker>()) return found;
  (void)application.state().add(std::make_shared<LocationBroker>(application));
  return application.state().get<LocationBroker>();
}

LocateAnswer locate(host::Application& application, const LocateRequest& request, std::stop_token stop) {
  auto found = broker(application);
  if (!found) return std::unexpected(error(2, "the shell is closing"));
  return found->locate(request, std::move(stop));
}

}  // namespace noxa::location

#pragma once

// The location broker: pages (through noxa_locate) and the self-test ask it for a position;
// it answers from the newest suitable sample the desktop's location service delivered, or
// parks the caller until a newer one arrives, an error condition arises, or the caller's
// deadline passes. A watch therefore waits for movement instead of asking every second. An
// idle stopper switches the service off once nobody has asked for a while.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/application.hpp"
#include "host/location.hpp"
#include "support/result.hpp"
#include "support/worker_pool.hpp"

namespace noxa::location {

inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 20000;
inline constexpr std::uint64_t MAXIMUM_TIMEOUT_MS = 120000;

// One location sample, as stored and as sent to the page.
struct Fix {
  double lat = 0;
  double lng = 0;
  double accuracy_m = 0;
  std::optional<double> altitude_m;
  std::optional<double> altitude_accuracy_m;
  std::optional<double> heading_deg;
  std::optional<double> speed_mps;
  double timestamp_ms = 0;

  // All eight keys, in order; an absent or non-finite number is null.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const Fix&, const Fix&) = default;
};

// The broker's view of one request, after normalisation.
struct LocateRequest {
  std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;
  std::uint64_t maximum_age_ms = 0;  // 0: any age
  double newer_than_ms = 0;          // 0: any sample
  bool high_accuracy = false;
  friend bool operator==(const LocateRequest&, const LocateRequest&) = default;
};

// A coded failure: 1 permission denied, 2 position unavailable, 3 timeout.
struct LocateError {
  std::uint8_t code = 2;
  std::string message;

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const LocateError&, const LocateError&) = default;
};

using LocateAnswer = std::expected<Fix, LocateError>;

// The page's request as the broker works on it: no timeout is 20 s, 0 is 1 ms, and none is
// longer than 120 s; a newer-than value counts only when finite and positive.
[[nodiscard]] LocateRequest normalise_request(std::optional<std::uint64_t> timeout_ms,
                                              std::optional<std::uint64_t> maximum_age_ms,
                                              std::optional<bool> high_accuracy,
                                              std::optional<double> newer_than_ms);

// Whether a stored sample answers a call that started at `start_ms` (wall clock, ms since
// the epoch): young enough (or any age when the maximum is 0, or stamped after the start),
// and strictly newer than what the caller already has.
[[nodiscard]] bool is_acceptable(const Fix& fix, double start_ms, std::uint64_t maximum_age_ms, double newer_than_ms);

// A provider's sample as a Fix, or nothing when it is no position at all (coordinates out
// of range or not finite, a negative or non-finite accuracy). Non-finite optional values
// and a negative heading or speed become absent.
[[nodiscard]] std::optional<Fix> fix_from_sample(const host::LocationSample& sample);

// What the stored state says right now (the self-test reads the authorisation from it).
struct LocationSnapshot {
  std::optional<Fix> last_fix;
  std::optional<std::string> last_error;
  std::uint64_t waiters = 0;
  std::int32_t authorization = host::LOCATION_NOT_DETERMINED;
  bool updating = false;
  bool services_off = false;
};

// The idle stopper's test, run every few seconds: switch updates off when they are on, no
// call is waiting, and the last call started at least `idle_limit` ago (or never).
[[nodiscard]] bool should_stop_updates(bool updating,
                                       std::uint64_t waiters,
                                       std::optional<std::chrono::steady_clock::time_point> last_asked,
                                       std::chrono::steady_clock::time_point now,
                                       std::chrono::seconds idle_limit);

// What tests may change about time: how often the idle stopper looks, how long it waits
// for a quiet spell, and the wall clock a call's start is read from.
struct BrokerTiming {
  std::chrono::milliseconds idle_check_interval = std::chrono::seconds(5);
  std::chrono::seconds idle_limit = std::chrono::seconds(45);
  std::function<double()> wall_clock_ms;  // empty: the system clock
};

// The pool that carries parked calls: one thread per call waiting, up to this many; more
// wait in the pool's queue (their own deadline starts only when they run). It is the
// location calls' own, so parked watches never hold a thread another command needs.
inline constexpr std::size_t LOCATION_WORKERS = 128;

class LocationBroker {
 public:
  explicit LocationBroker(host::Application& application, BrokerTiming timing = {});
  // Wakes every parked call (it answers that the shell is closing), stops the idle stopper
  // and joins the location workers.
  ~LocationBroker();
  LocationBroker(const LocationBroker&) = delete;
  LocationBroker& operator=(const LocationBroker&) = delete;

  // Blocks until a suitable sample, an error condition or the deadline. Never call it on
  // the UI thread: the provider it waits for runs there. A caller that is asked to stop
  // (`stop`) leaves at once with "the shell is closing", as when the broker ends.
  [[nodiscard]] LocateAnswer locate(const LocateRequest& request, std::stop_token stop = {});

  // Runs `locate` on the location workers and hands its answer to `done` there. Fails when
  // the task could not be queued; a task that ends by an exception answers its description
  // through `failed`.
  [[nodiscard]] Status submit(LocateRequest request, std::function<void(LocateAnswer)> done, std::function<void(std::string)> failed);

  [[nodiscard]] LocationSnapshot snapshot() const;

  struct Shared;

 private:
  void start_idle_stopper();
  void idle_stopper(std::stop_token stop);
  void ask_ui_to_start(bool high_accuracy);
  void ask_ui_to_stop();

  host::Application& application_;
  const BrokerTiming timing_;
  const std::shared_ptr<Shared> shared_;
  std::shared_ptr<host::LocationListener> listener_;
  std::once_flag stopper_started_;
  std::jthread stopper_;
  // Declared last, so it is destroyed (and its workers joined) before anything they use.
  WorkerPool workers_;
};

// The application's broker, made on first use and kept in the application's state.
[[nodiscard]] std::shared_ptr<LocationBroker> broker(host::Application& application);

// The broker's `locate` for the application's broker.
[[nodiscard]] LocateAnswer locate(host::Application& application, const LocateRequest& request, std::stop_token stop = {});

}  // namespace noxa::location

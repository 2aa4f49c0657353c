#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace noxa::host {

// One position as the desktop's location service reported it. The provider turns the
// service's "unknown" markers into absent values; the shell's broker judges the rest
// (ranges, finiteness) so every backend is held to the same test.
struct LocationSample {
  double latitude = 0;
  double longitude = 0;
  double accuracy_m = 0;
  std::optional<double> altitude_m;
  std::optional<double> altitude_accuracy_m;
  std::optional<double> heading_deg;
  std::optional<double> speed_mps;
  double timestamp_ms = 0;  // milliseconds since the Unix epoch
};

// How precisely the shell asks: exact for a page that asked for high accuracy, otherwise
// the coarser level the desktop can serve without its best (and dearest) sources.
enum class LocationAccuracy { exact, approximate };

// The authorisation values the broker understands, whatever the desktop calls them.
inline constexpr std::int32_t LOCATION_NOT_DETERMINED = 0;
inline constexpr std::int32_t LOCATION_RESTRICTED = 1;
inline constexpr std::int32_t LOCATION_DENIED = 2;
inline constexpr std::int32_t LOCATION_AUTHORISED_ALWAYS = 3;
inline constexpr std::int32_t LOCATION_AUTHORISED_WHEN_IN_USE = 4;

// What the provider reports. Every call arrives on the UI thread.
class LocationListener {
 public:
  virtual ~LocationListener() = default;
  virtual void sample(const LocationSample& sample) = 0;
  // A failure of the service, kept only as text for the caller's timeout message.
  virtual void failure(std::string text) = 0;
  virtual void authorization(std::int32_t status) = 0;
  // Whether the desktop's location switch is off (or nothing serves location at all).
  virtual void services_off(bool off) = 0;
};

// The desktop's location service. Both operations run on the UI thread only; the provider
// never waits for the desktop there, and reports through the listener later.
class LocationProvider {
 public:
  virtual ~LocationProvider() = default;
  // Creates the connection to the service on first use and starts updates at this
  // accuracy; a later start re-applies the accuracy, so the latest caller's wins. The
  // provider keeps the listener for as long as it lives.
  virtual void start(LocationAccuracy accuracy, std::shared_ptr<LocationListener> listener) = 0;
  virtual void stop() = 0;
};

}  // namespace noxa::host

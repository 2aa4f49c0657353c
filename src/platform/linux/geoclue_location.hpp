#pragma once

#include <memory>
#include <string>

#include "host/location.hpp"

namespace noxa::platform {

// The desktop's location service: GeoClue2 on the system bus, through GeoClue's own client
// library. One client per process, taken from GeoClue's manager and named by the
// application's desktop id (which GeoClue's agent and configuration key their consent on).
// Everything runs on the UI thread and every D-Bus call is asynchronous, so the UI thread
// never waits for GeoClue or for the user answering its agent.
//
// What GeoClue says becomes the broker's values: authorisation 0 until GeoClue has answered
// Start, 4 once the client started, 2 when GeoClue refused it (access denied by its agent or
// its configuration); services off when GeoClue is not on the bus (or there is no system
// bus) or its manager reports no available accuracy level (the desktop's switch is off).
// Any other failure is kept only as text.
class GeoClueLocation final : public host::LocationProvider {
 public:
  explicit GeoClueLocation(std::string desktop_id);
  ~GeoClueLocation() override;
  GeoClueLocation(const GeoClueLocation&) = delete;
  GeoClueLocation& operator=(const GeoClueLocation&) = delete;

  void start(host::LocationAccuracy accuracy, std::shared_ptr<host::LocationListener> listener) override;
  void stop() override;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace noxa::platform

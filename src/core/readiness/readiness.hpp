#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/platform_texts.hpp"
#include "support/result.hpp"

namespace noxa::readiness {

// The usage-description keys whose absence makes a build unable to use a device.
inline constexpr std::array<std::string_view, 2> MEDIA_USAGE_KEYS = {"NSMicrophoneUsageDescription", "NSCameraUsageDescription"};
inline constexpr std::array<std::string_view, 1> LOCATION_USAGE_KEYS = {"NSLocationWhenInUseUsageDescription"};

// Whether this build may ask for a device at all: ready, missing (the build lacks a usage
// string and nothing the user does can help), or unknown (the bundle could not be read,
// and the page should behave as it would on the web).
struct Readiness {
  enum class State { ready, missing, unknown };

  State state = State::unknown;
  std::vector<std::string> missing;  // only for `missing`: the failing keys, in list order
  std::string reason;                // for `missing` and `unknown`

  static Readiness ready();
  static Readiness unknown(std::string reason);
  static Readiness missing_keys(std::vector<std::string> keys, std::string reason);

  // The answer the page receives: only the keys of its state, in the order state,
  // missing, reason.
  nlohmann::ordered_json to_json() const;
  // For the self-test's report: Ready, Missing { missing: ["…"], reason: "…" } or
  // Unknown { reason: "…" }, with quotation marks and backslashes inside the quoted texts
  // escaped by a backslash.
  std::string diagnostic() const;

  friend bool operator==(const Readiness&, const Readiness&) = default;
};

// The sentence of a command for its missing case, with "{keys}" where the failing keys go.
using platform_texts::geolocation_missing_sentence;
using platform_texts::media_missing_sentence;

// The path of Contents/Info.plist beside the running executable (its directory must be
// named MacOS, inside one named Contents), or the "could not locate" reason. The
// executable's path is taken as the kernel reports it, with no further resolving.
[[nodiscard]] Result<std::string> locate_info_plist();
// The same test for a given executable path.
[[nodiscard]] Result<std::string> info_plist_beside(std::string_view executable_path);

// The file's text, or the reason it cannot be used: unreadable, a binary property list,
// not UTF-8, or no "<plist" anywhere.
[[nodiscard]] Result<std::string> read_info_plist_text(const std::string& path);

// Whether the text has a non-empty string value right after the first element naming `key`.
bool has_usage_string(std::string_view text, std::string_view key);

// The whole probe for one key list: locate, read, test every key.
Readiness evaluate_readiness(std::span<const std::string_view> keys, std::string_view missing_sentence);
// The probe from a located path (or the reason none was found) on: read, test every key.
Readiness evaluate_plist(const Result<std::string>& path, std::span<const std::string_view> keys, std::string_view missing_sentence);
// The key tests and the missing reason on a text already read.
Readiness evaluate_text(std::string_view text, std::span<const std::string_view> keys, std::string_view missing_sentence);

Readiness media_readiness();
Readiness geo_readiness();

}  // namespace noxa::readiness

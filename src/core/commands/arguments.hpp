#pragma once

// Binding of a page's command arguments. Everything here reads untrusted input: every key is
// looked up by its exact name and checked for its type, and a failure names the key, the
// command and the reason. Numbers follow a strict JSON integer reader: an integer is a
// number written without a fraction or an exponent, so 2.5, 3.0 and 1e3 are not integers.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace noxa::commands {

// The keys a page wrote more than once: at the top level of the arguments object, and in
// each object directly under a top-level key (a payload record).
struct DuplicateKeys {
  std::set<std::string, std::less<>> top_level;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> inside;
};

// Scans the page's JSON text for keys given twice. Nesting depth costs no stack, so a
// hostile document cannot exhaust it. Text that does not parse yields no duplicates (the
// backend parsed the same text already, so that does not happen in practice).
DuplicateKeys find_duplicate_keys(std::string_view arguments_text);

// `payload` of noxa_notify.
struct NotifyPayload {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  std::optional<std::string> subtitle;
  std::optional<std::string> href;
  bool silent = false;

  friend bool operator==(const NotifyPayload&, const NotifyPayload&) = default;
};

// The longest call id the shell keeps, in bytes: a longer one is cut at the last character
// boundary before it when it is bound, by every command that takes one, so a ring and its
// stop still match and no id of a megabyte travels into the card, the log or the page.
inline constexpr std::size_t MAX_CALL_ID_BYTES = 256;

// `payload` of noxa_call_ring.
struct CallRingPayload {
  std::string call_id;
  std::string title;
  std::string body;
  std::optional<std::string> subtitle;
  std::optional<std::string> href;
  std::optional<std::string> avatar_url;
  std::optional<std::string> accept_label;
  std::optional<std::string> decline_label;
  std::optional<bool> sound;
  bool can_answer = false;

  friend bool operator==(const CallRingPayload&, const CallRingPayload&) = default;
};

// `payload` of noxa_locate: every field may be absent or null.
struct LocatePayload {
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> maximum_age_ms;
  std::optional<bool> high_accuracy;
  std::optional<double> newer_than_ms;

  friend bool operator==(const LocatePayload&, const LocatePayload&) = default;
};

// Reads the arguments of one call. Each method binds one top-level key; its error is the
// full argument-error text for the page.
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const nlohmann::json& arguments, const DuplicateKeys& duplicates);

  [[nodiscard]] Result<std::string> required_string(std::string_view key) const;
  // A required string that names a call, cut to MAX_CALL_ID_BYTES.
  [[nodiscard]] Result<std::string> call_id(std::string_view key) const;
  // Absent and null both mean no value.
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  [[nodiscard]] Result<NotifyPayload> notify_payload(std::string_view key) const;
  [[nodiscard]] Result<CallRingPayload> call_ring_payload(std::string_view key) const;
  [[nodiscard]] Result<LocatePayload> locate_payload(std::string_view key) const;

 private:
  // The value of a top-level key, nothing when absent, or the duplicate-key error.
  [[nodiscard]] Result<const nlohmann::json*> lookup(std::string_view key) const;
  // The payload object under a required key, or the argument error.
  [[nodiscard]] Result<const nlohmann::json*> payload_object(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;

  std::string command_;
  const nlohmann::json& arguments_;
  const DuplicateKeys& duplicates_;
};

// A short description of a value for an error text: numbers and literals as written,
// anything larger by its kind, so a huge or deeply nested value never ends up in the text.
std::string describe_value(const nlohmann::json& value);

}  // namespace noxa::commands

#include "core/commands/arguments.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "core/text/text.hpp"

namespace noxa::commands {
namespace {

using Json = nlohmann::json;
using KeySet = std::set<std::string, std::less<>>;

// Collects keys given twice, at the top level and one object deeper. It keeps no stack of
// its own beyond a depth count, and the reader it runs under keeps one bit per level, so
// even a document nested a hundred thousand levels deep is scanned in bounded stack.
class DuplicateScanner final : public nlohmann::json_sax<Json> {
 public:
  DuplicateKeys found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) {
      top_is_object_ = true;
    } else if (depth_ == 2 && top_is_object_) {
      inside_keys_.clear();
      scanning_inside_ = true;
    }
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 2) scanning_inside_ = false;
    return true;
  }
  bool end_array() override { return leave(); }

  bool key(string_t& key) override {
    if (depth_ == 1 && top_is_object_) {
      if (!top_keys_.insert(key).second) found.top_level.insert(key);
      current_top_key_ = key;
      scanning_inside_ = false;
    } else if (depth_ == 2 && scanning_inside_) {
      if (!inside_keys_.insert(key).second) found.inside[current_top_key_].insert(key);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool leave() {
    if (depth_ == 2) scanning_inside_ = false;
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool scanning_inside_ = false;
  std::string current_top_key_;
  KeySet top_keys_;
  KeySet inside_keys_;
};

std::string expected_got(std::string_view expected, const Json& value) {
  return "expected " + std::string(expected) + ", got " + describe_value(value);
}

// A number the page wrote with a fraction or an exponent. A strict integer reader refuses
// them all; the text says why, so 3.0 and 1e3 are not mistaken for a bug in the page's
// arithmetic.
std::string not_an_integer(std::string_view expected, const Json& value, double lowest, double highest) {
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return expected_got(expected, value);
  // A literal too large for a 64-bit integer reaches here as a float that may round to the
  // lowest bound itself, so a negative bound counts as outside.
  if (number < lowest || number >= highest || (lowest < 0 && number <= lowest)) {
    return expected_got(expected, value) + (lowest == 0 && number < 0 ? ", which is negative" : ", which is out of range");
  }
  return expected_got(expected, value) + ", which is written with a fraction or an exponent";
}

Result<std::int64_t> to_signed(const Json& value, std::string_view expected) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failure(expected_got(expected, value) + ", which is out of range");
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  // The bounds are -2^63 and 2^63, both exact in a double.
  if (value.is_number_float()) return failure(not_an_integer(expected, value, -0x1p63, 0x1p63));
  return failure(expected_got(expected, value));
}

Result<std::uint64_t> to_unsigned(const Json& value, std::string_view expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0) return failure(expected_got(expected, value) + ", which is negative");
    return static_cast<std::uint64_t>(signed_value);
  }
  if (value.is_number_float()) return failure(not_an_integer(expected, value, 0, 0x1p64));
  return failure(expected_got(expected, value));
}

// Reads the fields of one payload record. Its errors are reasons; the caller adds the key
// and the command.
class FieldReader {
 public:
  FieldReader(const Json& object, const KeySet* duplicates) : object_(object), duplicates_(duplicates) {}

  Result<std::string> required_string(std::string_view field) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value) return failure("missing field `" + std::string(field) + "`");
    if (!(*value)->is_string()) return failure(in_field(field, expected_got("a string", **value)));
    return (*value)->get<std::string>();
  }

  Result<std::optional<std::string>> nullable_string(std::string_view field) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value || (*value)->is_null()) return std::optional<std::string>();
    if (!(*value)->is_string()) return failure(in_field(field, expected_got("a string or null", **value)));
    return std::optional<std::string>((*value)->get<std::string>());
  }

  // A boolean with a default: absent gives the default, null is a wrong type.
  Result<bool> boolean_or(std::string_view field, bool fallback) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value) return fallback;
    if (!(*value)->is_boolean()) return failure(in_field(field, expected_got("a boolean", **value)));
    return (*value)->get<bool>();
  }

  Result<std::optional<bool>> nullable_boolean(std::string_view field) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value || (*value)->is_null()) return std::optional<bool>();
    if (!(*value)->is_boolean()) return failure(in_field(field, expected_got("a boolean or null", **value)));
    return std::optional<bool>((*value)->get<bool>());
  }

  Result<std::optional<std::uint64_t>> nullable_unsigned(std::string_view field) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value || (*value)->is_null()) return std::optional<std::uint64_t>();
    auto number = to_unsigned(**value, "an unsigned integer or null");
    if (!number) return failure(in_field(field, number.error()));
    return std::optional<std::uint64_t>(*number);
  }

  Result<std::optional<double>> nullable_number(std::string_view field) const {
    const auto value = find(field);
    if (!value) return failure(value.error());
    if (!*value || (*value)->is_null()) return std::optional<double>();
    if (!(*value)->is_number()) return failure(in_field(field, expected_got("a number or null", **value)));
    return std::optional<double>((*value)->get<double>());
  }

 private:
  static std::string in_field(std::string_view field, const std::string& reason) { return "field `" + std::string(field) + "`: " + reason; }

  Result<const Json*> find(std::string_view field) const {
    if (duplicates_ && duplicates_->contains(field)) return failure("duplicate field `" + std::string(field) + "`");
    const auto found = object_.find(field);
    if (found == object_.end()) return static_cast<const Json*>(nullptr);
    return &*found;
  }

  const Json& object_;
  const KeySet* duplicates_;
};

// Moves a bound field into its place, or keeps the reason of the first failure.
template <typename Value, typename Target>
bool take(Result<Value>&& bound, Target& target, std::string& reason) {
  if (!bound) {
    reason = std::move(bound.error());
    return false;
  }
  target = std::move(*bound);
  return true;
}

}  // namespace

DuplicateKeys find_duplicate_keys(std::string_view arguments_text) {
  DuplicateScanner scanner;
  if (!Json::sax_parse(arguments_text.begin(), arguments_text.end(), &scanner)) return {};
  return std::move(scanner.found);
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value JSON does not have";
  }
}

ArgumentReader::ArgumentReader(std::string_view command, const Json& arguments, const DuplicateKeys& duplicates)
    : command_(command), arguments_(arguments), duplicates_(duplicates) {}

std::string ArgumentReader::error(std::string_view key, std::string_view reason) const {
  return "invalid argument `" + std::string(key) + "` of command `" + command_ + "`: " + std::string(reason);
}

Result<const Json*> ArgumentReader::lookup(std::string_view key) const {
  if (duplicates_.top_level.contains(key)) return failure(error(key, "the key is given twice"));
  // Arguments that are not an object have no keys at all.
  if (!arguments_.is_object()) return static_cast<const Json*>(nullptr);
  const auto found = arguments_.find(key);
  if (found == arguments_.end()) return static_cast<const Json*>(nullptr);
  return &*found;
}

Result<const Json*> ArgumentReader::payload_object(std::string_view key) const {
  const auto value = lookup(key);
  if (!value) return failure(value.error());
  if (!*value) return failure(error(key, "the key is missing"));
  if (!(*value)->is_object()) return failure(error(key, expected_got("an object", **value)));
  return *value;
}

Result<std::string> ArgumentReader::required_string(std::string_view key) const {
  const auto value = lookup(key);
  if (!value) return failure(value.error());
  if (!*value) return failure(error(key, "the key is missing"));
  if (!(*value)->is_string()) return failure(error(key, expected_got("a string", **value)));
  return (*value)->get<std::string>();
}

Result<std::string> ArgumentReader::call_id(std::string_view key) const {
  auto bound = required_string(key);
  if (!bound) return bound;
  return text::cut_to_bytes(*bound, MAX_CALL_ID_BYTES);
}

Result<std::optional<std::int64_t>> ArgumentReader::optional_integer(std::string_view key) const {
  const auto value = lookup(key);
  if (!value) return failure(value.error());
  if (!*value || (*value)->is_null()) return std::optional<std::int64_t>();
  auto number = to_signed(**value, "an integer or null");
  if (!number) return failure(error(key, number.error()));
  return std::optional<std::int64_t>(*number);
}

Result<NotifyPayload> ArgumentReader::notify_payload(std::string_view key) const {
  const auto object = payload_object(key);
  if (!object) return failure(object.error());
  const auto duplicates = duplicates_.inside.find(key);
  const FieldReader fields(**object, duplicates == duplicates_.inside.end() ? nullptr : &duplicates->second);
  NotifyPayload payload;
  std::string reason;
  const bool bound =
      take(fields.nullable_string("id"), payload.id, reason) && take(fields.required_string("title"), payload.title, reason) &&
      take(fields.required_string("body"), payload.body, reason) && take(fields.nullable_string("subtitle"), payload.subtitle, reason) &&
      take(fields.nullable_string("href"), payload.href, reason) && take(fields.boolean_or("silent", false), payload.silent, reason);
  if (!bound) return failure(error(key, reason));
  return payload;
}

Result<CallRingPayload> ArgumentReader::call_ring_payload(std::string_view key) const {
  const auto object = payload_object(key);
  if (!object) return failure(object.error());
  const auto duplicates = duplicates_.inside.find(key);
  const FieldReader fields(**object, duplicates == duplicates_.inside.end() ? nullptr : &duplicates->second);
  CallRingPayload payload;
  std::string reason;
  const bool bound =
      take(fields.required_string("callId"), payload.call_id, reason) && take(fields.required_string("title"), payload.title, reason) &&
      take(fields.required_string("body"), payload.body, reason) && take(fields.nullable_string("subtitle"), payload.subtitle, reason) &&
      take(fields.nullable_string("href"), payload.href, reason) && take(fields.nullable_string("avatarUrl"), payload.avatar_url, reason) &&
      take(fields.nullable_string("acceptLabel"), payload.accept_label, reason) &&
      take(fields.nullable_string("declineLabel"), payload.decline_label, reason) &&
      take(fields.nullable_boolean("sound"), payload.sound, reason) &&
      take(fields.boolean_or("canAnswer", false), payload.can_answer, reason);
  if (!bound) return failure(error(key, reason));
  payload.call_id = text::cut_to_bytes(payload.call_id, MAX_CALL_ID_BYTES);
  return payload;
}

Result<LocatePayload> ArgumentReader::locate_payload(std::string_view key) const {
  const auto object = payload_object(key);
  if (!object) return failure(object.error());
  const auto duplicates = duplicates_.inside.find(key);
  const FieldReader fields(**object, duplicates == duplicates_.inside.end() ? nullptr : &duplicates->second);
  LocatePayload payload;
  std::string reason;
  const bool bound = take(fields.nullable_unsigned("timeoutMs"), payload.timeout_ms, reason) &&
                     take(fields.nullable_unsigned("maximumAgeMs"), payload.maximum_age_ms, reason) &&
                     take(fields.nullable_boolean("highAccuracy"), payload.high_accuracy, reason) &&
                     take(fields.nullable_number("newerThanMs"), payload.newer_than_ms, reason);
  if (!bound) return failure(error(key, reason));
  return payload;
}

}  // namespace noxa::commands

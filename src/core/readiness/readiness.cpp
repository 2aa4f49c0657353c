/*
 * Decides whether the bundle's Info.plist declares the usage texts a feature needs, and says why
 * when it does not. media_readiness and geo_readiness supply keys and a sentence; the file's path
 * is derived from the executable's, its content read and checked, and each key looked up in the
 * text. Failing to find or read the file ends as unknown, while a readable file that lacks keys
 * ends as missing, so the two stay distinct. Nothing is cached: each evaluation reads the file
 * again.
 */
#include "core/readiness/readiness.hpp"

#include "support/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/text/text.hpp"
#include "core/text/unicode.hpp"
#include "support/system.hpp"
#include "support/utf8.hpp"

namespace noxa::readiness {
namespace {

constexpr std::string_view COULD_NOT_LOCATE = "could not locate Contents/Info.plist next to the running executable";
constexpr std::string_view BINARY_FORMAT = "Info.plist is in binary format; the shell reads only XML property lists";
constexpr std::string_view NOT_UTF8 = "Info.plist is not valid UTF-8";
constexpr std::string_view NOT_XML = "Info.plist does not look like an XML property list";

// The path as text for the reason: whatever is not valid UTF-8 becomes U+FFFD.
std::string printable_path(std::string_view path) {
  return utf8::repair(path);
}

// The text is valid UTF-8 by the time keys are looked for (the read refuses anything else).
std::size_t skip_white_space(std::string_view content, std::size_t position) {
  // Steps by whole decoded characters, so the position must start on a character boundary. The
  // result is at most the text's size, which callers may pass to substr.
  while (position < content.size()) {
    const auto decoded = utf8::decode_character(content, position);
    if (!text::is_white_space(decoded.scalar)) break;
    position += decoded.length;
  }
  return position;
}

bool is_blank(std::string_view text) {
  // Empty text is blank as well, since both sides are then 0.
  return skip_white_space(text, 0) == text.size();
}

std::string missing_reason(std::string_view sentence, const std::vector<std::string>& keys) {
  std::string joined;
  for (const auto& key : keys) {
    // The sentence already says "no" before the placeholder, so the keys A and B read as "no A and
    // no B".
    if (!joined.empty()) joined.append(" and no ");
    joined.append(key);
  }
  std::string reason(sentence);
  constexpr std::string_view PLACEHOLDER = "{keys}";
  // Only the first placeholder is filled; a sentence without one is returned unchanged.
  if (const auto at = reason.find(PLACEHOLDER); at != std::string::npos) reason.replace(at, PLACEHOLDER.size(), joined);
  return reason;
}

}  // namespace

Readiness Readiness::ready() {
  return Readiness{State::ready, {}, {}};
}

Readiness Readiness::unknown(std::string reason) {
  // The key list stays empty: when the file could not be examined, no key may be reported as
  // missing.
  return Readiness{State::unknown, {}, std::move(reason)};
}

Readiness Readiness::missing_keys(std::vector<std::string> keys, std::string reason) {
  return Readiness{State::missing, std::move(keys), std::move(reason)};
}

nlohmann::ordered_json Readiness::to_json() const {
  // The ordered object keeps insertion order, so "state" comes first. Fields that do not apply are
  // left out rather than written empty: a ready answer has no "reason".
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  switch (state) {
    case State::ready:
      answer["state"] = "ready";
      break;
    case State::missing:
      answer["state"] = "missing";
      answer["missing"] = missing;
      answer["reason"] = reason;
      break;
    case State::unknown:
      answer["state"] = "unknown";
      answer["reason"] = reason;
      break;
  }
  return answer;
}

std::string Readiness::diagnostic() const {
  std::string rendered;
  switch (state) {
    case State::ready:
      return "Ready";
    case State::missing:
      rendered = "Missing { missing: [";
      for (std::size_t index = 0; index < missing.size(); ++index) {
        if (index > 0) rendered.append(", ");
        rendered.append(text::quoted(missing[index]));
      }
      rendered.append("], reason: ");
      rendered.append(text::quoted(reason));
      rendered.append(" }");
      return rendered;
    case State::unknown:
      rendered = "Unknown { reason: ";
      rendered.append(text::quoted(reason));
      rendered.append(" }");
      return rendered;
  }
  // Reached only with a state value that no case names; the text is then empty.
  return rendered;
}

Result<std::string> info_plist_beside(std::string_view executable_path) {
  const auto last_component = [](std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  };
  const auto parent = [](std::string_view path) -> std::optional<std::string_view> {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(0, slash);
  };
  // Works on the path's text alone, without touching the disk. For /x/Contents/MacOS/noxa the
  // directory is /x/Contents/MacOS, its parent /x/Contents, and the answer /x/Contents/Info.plist;
  // any other pair of directory names fails.
  const auto executable_directory = parent(executable_path);
  if (!executable_directory || last_component(*executable_directory) != "MacOS") {
    return failure(std::string(COULD_NOT_LOCATE));
  }
  const auto contents = parent(*executable_directory);
  if (!contents || last_component(*contents) != "Contents") return failure(std::string(COULD_NOT_LOCATE));
  return std::string(*contents) + "/Info.plist";
}

Result<std::string> locate_info_plist() {
  const auto path = executable_path();
  if (!path) return failure(std::string(COULD_NOT_LOCATE));
  return info_plist_beside(*path);
}

Result<std::string> read_info_plist_text(const std::string& path) {
  // Takes the error number as an argument, so errno is read before building the message can
  // overwrite it.
  const auto read_error = [&path](int error) { return failure("could not read " + printable_path(path) + ": " + error_text(error)); };
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return read_error(errno);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before it delivered anything; trying again loses no bytes.
      if (errno == EINTR) continue;
      return read_error(errno);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  // Tested before the encoding, so that a binary list is reported as such and not as invalid
  // UTF-8.
  if (bytes.size() >= 6 && bytes.starts_with("bplist")) return failure(std::string(BINARY_FORMAT));
  if (!utf8::is_valid(bytes)) return failure(std::string(NOT_UTF8));
  if (bytes.find("<plist") == std::string::npos) return failure(std::string(NOT_XML));
  return bytes;
}

// A plain text search, not an XML parse: the first occurrence of the key decides, and its value
// must follow as a string element with only white space between. "<key>K</key>
// <string>Calls</string>" passes for K; a blank string, another element or a missing closing tag
// does not.
bool has_usage_string(std::string_view text, std::string_view key) {
  const std::string needle = "<key>" + std::string(key) + "</key>";
  const auto found = text.find(needle);
  if (found == std::string_view::npos) return false;
  const std::string_view rest = text.substr(skip_white_space(text, found + needle.size()));
  constexpr std::string_view OPEN = "<string>";
  constexpr std::string_view CLOSE = "</string>";
  if (!rest.starts_with(OPEN)) return false;
  const auto end = rest.find(CLOSE, OPEN.size());
  if (end == std::string_view::npos) return false;
  return !is_blank(rest.substr(OPEN.size(), end - OPEN.size()));
}

Readiness evaluate_text(std::string_view text, std::span<const std::string_view> keys, std::string_view missing_sentence) {
  std::vector<std::string> failing;
  // Failing keys keep the order they were asked in, which the reason and the JSON then follow. An
  // empty key list yields ready.
  for (const auto key : keys) {
    if (!has_usage_string(text, key)) failing.emplace_back(key);
  }
  if (failing.empty()) return Readiness::ready();
  // Must come before the next line, which moves the key list away.
  auto reason = missing_reason(missing_sentence, failing);
  return Readiness::missing_keys(std::move(failing), std::move(reason));
}

Readiness evaluate_readiness(std::span<const std::string_view> keys, std::string_view missing_sentence) {
  return evaluate_plist(locate_info_plist(), keys, missing_sentence);
}

Readiness evaluate_plist(const Result<std::string>& path, std::span<const std::string_view> keys, std::string_view missing_sentence) {
  // The error text of the failed step becomes the reason unchanged, whether locating or reading
  // failed.
  if (!path) return Readiness::unknown(path.error());
  const auto text = read_info_plist_text(*path);
  if (!text) return Readiness::unknown(text.error());
  return evaluate_text(*text, keys, missing_sentence);
}

Readiness media_readiness() {
  return evaluate_readiness(MEDIA_USAGE_KEYS, media_missing_sentence());
}

Readiness geo_readiness() {
  return evaluate_readiness(LOCATION_USAGE_KEYS, geolocation_missing_sentence());
}

}  // namespace noxa::readiness

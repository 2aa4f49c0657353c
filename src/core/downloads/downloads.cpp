#include "core/downloads/downloads.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/notify/notifications.hpp"
#include "core/origin/origin.hpp"
#include "core/url/url.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"
#include "support/log_throttle.hpp"

namespace noxa::downloads {
namespace {

// An extension longer than this is part of the name, not something to keep when cutting.
constexpr std::size_t LONGEST_KEPT_EXTENSION = 16;

// One code point of UTF-8 at `text[index]`: its value and length, or nothing for a byte
// that does not start a valid, shortest-form sequence.
struct Decoded {
  char32_t value;
  std::size_t length;
};
std::optional<Decoded> decode(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (index + length > text.size()) return std::nullopt;
  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char next = byte(index + offset);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

bool is_control(char32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F);
}

// Characters that draw nothing but change how the rest is shown: direction marks and
// overrides (which can make "exe.pdf" read as "fdp.exe"), zero-width characters, the byte
// order mark.
bool is_invisible_format(char32_t value) {
  return value == 0x061C || value == 0x00AD || (value >= 0x200B && value <= 0x200F) || (value >= 0x202A && value <= 0x202E) ||
         (value >= 0x2060 && value <= 0x2069) || value == 0xFEFF;
}

bool is_trimmed(char c) {
  return c == '.' || c == ' ';
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a code point boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits "stem.ext" at its last dot; a leading dot is not an extension's.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return std::string(host);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  // Only the last path component: a name never chooses its folder.
  if (const std::size_t separator = suggested.find_last_of("/\\"); separator != std::string_view::npos) {
    suggested.remove_prefix(separator + 1);
  }
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (std::size_t index = 0; index < suggested.size();) {
    const auto decoded = decode(suggested, index);
    if (!decoded) {
      cleaned += '_';
      ++index;
      continue;
    }
    if (is_control(decoded->value)) {
      cleaned += '_';
    } else if (!is_invisible_format(decoded->value)) {
      cleaned.append(suggested.substr(index, decoded->length));
    }
    index += decoded->length;
  }
  std::string_view name = cleaned;
  while (!name.empty() && is_trimmed(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_trimmed(name.back())) name.remove_suffix(1);
  if (name.empty()) return std::string(FALLBACK_NAME);
  if (name.size() <= MAXIMUM_NAME_BYTES) return std::string(name);

  const auto [stem, extension] = split_extension(name);
  if (!extension.empty() && extension.size() <= LONGEST_KEPT_EXTENSION) {
    std::string_view kept_stem = cut_at_boundary(stem, MAXIMUM_NAME_BYTES - extension.size());
    while (!kept_stem.empty() && is_trimmed(kept_stem.back())) kept_stem.remove_suffix(1);
    if (kept_stem.empty()) return std::string(FALLBACK_NAME) + std::string(extension);
    return std::string(kept_stem) + std::string(extension);
  }
  std::string_view kept = cut_at_boundary(name, MAXIMUM_NAME_BYTES);
  while (!kept.empty() && is_trimmed(kept.back())) kept.remove_suffix(1);
  return kept.empty() ? std::string(FALLBACK_NAME) : std::string(kept);
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  const auto [stem, extension] = split_extension(name);
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

Result<std::string> free_destination(std::string_view folder,
                                     std::string_view suggested,
                                     const std::function<bool(const std::string& path)>& taken) {
  if (folder.empty() || folder.front() != '/') return failure("the download folder is not an absolute path");
  std::string base(folder);
  if (base.back() != '/') base += '/';
  const std::string name = safe_file_name(suggested);
  if (const std::string path = base + name; !taken(path)) return path;
  for (unsigned number = 2; number <= MAXIMUM_NUMBERED_NAMES + 1; ++number) {
    if (const std::string path = base + numbered_file_name(name, number); !taken(path)) return path;
  }
  return failure("every name for " + name + " is taken in the download folder");
}

bool may_download(const host::DownloadRequest& request) {
  if (request.started_by != host::DownloadStarter::top_level_document) return false;
  const auto document = url::parse(request.top_level_address);
  if (!document) return false;
  if (origin::is_product_url(*document)) return true;
  // A page the product only hosts for others (a checkout, a video player) writes to the
  // user's folder only what the user asked for.
  return document->scheme() == "https" && origin::is_embed_host(without_trailing_dots(document->host())) &&
         request.user_gesture == host::UserGesture::present;
}

bool UnpromptedDownloads::admit() {
  const auto now = limits_.now();
  while (!admitted_.empty() && now - admitted_.front() >= limits_.window) admitted_.pop_front();
  if (admitted_.size() >= limits_.downloads) return false;
  admitted_.push_back(now);
  return true;
}

std::string file_address(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string address = "file://";
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (unreserved) {
      address += character;
    } else {
      address += '%';
      address += hex[byte >> 4];
      address += hex[byte & 0x0F];
    }
  }
  return address;
}

namespace {

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void notify_ended(host::Application& application, std::string title, std::string body, std::optional<std::string> opened) {
  notify::NotificationRequest request;
  request.title = std::move(title);
  request.body = std::move(body);
  request.identifier = std::string(settings::APP_IDENTIFIER);
  // The downloads' notifications wait in a small table of their own: however many files
  // arrive, they never take a place from the product's notifications.
  request.pool = notify::NotificationPool::downloads;
  notify::ResponseCallback on_response;
  if (opened) {
    on_response = [&application, address = file_address(*opened)](notify::NotificationOutcome) {
      if (auto opened_file = application.open_with_system(address); !opened_file) {
        log_line("could not open the download " + address + ": " + opened_file.error());
      }
    };
  }
  if (auto posted = notify::post_notification(application, std::move(request), std::move(on_response)); !posted) {
    log_line("the download notification was not shown: " + posted.error());
  }
}

}  // namespace

host::DownloadHandlers main_window_downloads(host::Application& application, UnpromptedDownloadLimits limits) {
  host::DownloadHandlers handlers;
  // A page can start downloads at will; the refusals it provokes are kept to a line a second.
  auto refusals = std::make_shared<LogThrottle>();
  auto unprompted = std::make_shared<UnpromptedDownloads>(std::move(limits));
  handlers.admit = [refusals, unprompted](const host::DownloadRequest& request) {
    // Only a download its page may start at all counts against the few without a gesture.
    if (may_download(request) && (request.user_gesture == host::UserGesture::present || unprompted->admit())) return true;
    refusals->log("download cancelled: " + request.address);
    return false;
  };
  handlers.destination = [](std::string_view folder, std::string_view suggested) {
    return free_destination(folder, suggested, [](const std::string& path) {
      std::error_code error;
      // A dangling link counts as taken too: writing through it would land elsewhere.
      const auto status = std::filesystem::symlink_status(path, error);
      return error ? status.type() != std::filesystem::file_type::not_found : std::filesystem::exists(status);
    });
  };
  handlers.finished = [&application](const std::string& path) { notify_ended(application, "Download complete", file_name_of(path), path); };
  handlers.failed = [&application](const std::string& path, const std::string& reason) {
    log_line("download failed: " + path + ": " + reason);
    notify_ended(application, "Download failed", file_name_of(path) + " could not be downloaded.", std::nullopt);
  };
  return handlers;
}

}  // namespace noxa::downloads

#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/embedded_file.hpp"

namespace noxa::platform {

// The app-asset scheme serves the packaged pages and nothing else: only the host
// "localhost", only a path that is exactly one of the embedded files, never the file system.
class AssetScheme {
 public:
  // The one host the scheme answers for.
  static constexpr std::string_view HOST = "localhost";

  // Registers the scheme on the context (and as secure and CORS-enabled, so a packaged
  // page may load its own images and scripts). `pages` must outlive the context; the
  // embedded files live as long as the program.
  static void register_on(WebKitWebContext* context, std::string_view scheme, std::span<const embedded::File> pages);

  // The MIME type served for a path, by its extension.
  static std::string_view mime_type(std::string_view path);

  // The embedded file an address names, or none (wrong scheme, host or path).
  static const embedded::File* find(std::span<const embedded::File> pages, std::string_view scheme, const char* address);
};

}  // namespace noxa::platform

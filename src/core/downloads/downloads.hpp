#pragma once

// Files the product offers for download. Only the main window's top-level document may start
// one: on the product origin, at most a few a minute unless the user asked for them; on an
// embed host (a checkout, a video player), only what the user asked for. A download lands in
// the user's download folder under the server's suggested name made safe, never over an
// existing file, and a notification says when it is done (a click opens it) or that it failed.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "host/application.hpp"
#include "host/downloads.hpp"
#include "support/result.hpp"

namespace noxa::downloads {

// A file name's longest length in bytes, well below the file system's 255 so that the
// number added against a clash and the engine's own suffix for the file in progress fit.
inline constexpr std::size_t MAXIMUM_NAME_BYTES = 200;
// The name used when nothing of the suggested one survives.
inline constexpr std::string_view FALLBACK_NAME = "download";
// How many numbered names are tried before a download is given up.
inline constexpr unsigned MAXIMUM_NUMBERED_NAMES = 999;

// The suggested name made safe to create in the download folder: only its last path
// component; no control or invisible formatting characters (a right-to-left override can
// disguise an extension); no leading dot (a hidden file) or white space, no trailing dot or
// white space; invalid UTF-8 replaced; at most maximum_name_bytes, keeping a short
// extension. Never empty, never "." or "..".
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// "name (number).ext" for "name.ext"; the number goes before the extension.
[[nodiscard]] std::string numbered_file_name(std::string_view name, unsigned number);

// The path in `folder` for the suggested name: the safe name, or the first numbered name
// that `taken` says is free. Fails when the folder is not absolute or every name is taken.
[[nodiscard]] Result<std::string> free_destination(std::string_view folder,
                                                   std::string_view suggested,
                                                   const std::function<bool(const std::string& path)>& taken);

// Whether the download may go ahead as far as its page goes: started by the top-level
// document, whose committed address is on the product origin, or on an embed host (https)
// with the user's gesture.
[[nodiscard]] bool may_download(const host::DownloadRequest& request);

// How many downloads the main window's pages may start without the user's gesture: a page
// that downloads behind the user's back fills the download folder (and the notifications)
// at will. The count runs across documents, so a page that reloads itself starts afresh
// with nothing.
struct UnpromptedDownloadLimits {
  using Clock = std::chrono::steady_clock;
  std::size_t downloads = 3;
  Clock::duration window = std::chrono::minutes(1);
  std::function<Clock::time_point()> now = &Clock::now;
};

// Counts the downloads admitted without a gesture, within the limits above. UI thread only,
// as the download handlers are.
class UnpromptedDownloads {
 public:
  explicit UnpromptedDownloads(UnpromptedDownloadLimits limits) : limits_(std::move(limits)) {}
  // True when one more may start now; counts it when so.
  [[nodiscard]] bool admit();

 private:
  UnpromptedDownloadLimits limits_;
  std::deque<UnpromptedDownloadLimits::Clock::time_point> admitted_;  // oldest first, all within the window
};

// A file: address for an absolute path, every byte outside the unreserved set escaped.
[[nodiscard]] std::string file_address(std::string_view path);

// The main window's download handlers: the rules above (a refusal logs one line, at most one
// a second), a free destination, and the notifications when a download ends.
[[nodiscard]] host::DownloadHandlers main_window_downloads(host::Application& application, UnpromptedDownloadLimits limits = {});

}  // namespace noxa::downloads

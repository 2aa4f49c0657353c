#pragma once

// Files the product offers for download. Only the main window's top-level document, on the
// product origin or an embed host, may start one; it lands in the user's download folder
// under the server's suggested name made safe, never over an existing file, and a
// notification says when it is done (a click opens it) or that it failed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Whether the download may go ahead: started by the top-level document, whose committed
// address is on the product origin or an embed host (https).
[[nodiscard]] bool may_download(const host::DownloadRequest& request);

// A file: address for an absolute path, every byte outside the unreserved set escaped.
[[nodiscard]] std::string file_address(std::string_view path);

// The main window's download handlers: the rule above (a refusal logs one line, at most one
// a second), a free destination, and the notifications when a download ends.
[[nodiscard]] host::DownloadHandlers main_window_downloads(host::Application& application);

}  // namespace noxa::downloads

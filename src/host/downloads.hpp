#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace noxa::host {

// Who started a download, as far as the engine lets the host tell: WebKitGTK names the
// frame of a response but not the frame of a link with a download attribute, so a
// download that nothing ties to a frame while the document has embedded frames is
// `unknown_frame`.
enum class DownloadStarter { top_level_document, embedded_frame, unknown_frame };

// Whether the user asked for a download: the engine tells, for the navigation that led to
// it (a link followed, an address loaded), whether a click or a key started that navigation,
// or a script on its own. `absent` also when no navigation is known for the download.
enum class UserGesture { absent, present };

struct DownloadRequest {
  std::string address;            // what is to be downloaded
  std::string top_level_address;  // the committed address of the window's top-level document
  DownloadStarter started_by = DownloadStarter::unknown_frame;
  UserGesture user_gesture = UserGesture::absent;
};

// What a window does with the downloads its pages start. A window without them cancels
// every download. Each callback runs on the UI thread.
struct DownloadHandlers {
  // When a download starts: false cancels it.
  std::function<bool(const DownloadRequest&)> admit;
  // Once the server's suggested name is known: the full path of a file that does not exist
  // yet, in `download_folder`, or why none can be chosen (the download is then cancelled).
  std::function<Result<std::string>(std::string_view download_folder, std::string_view suggested_name)> destination;
  // Exactly one of these ends every admitted download that was given a destination.
  std::function<void(const std::string& path)> finished;
  std::function<void(const std::string& path, const std::string& reason)> failed;
};

}  // namespace noxa::host

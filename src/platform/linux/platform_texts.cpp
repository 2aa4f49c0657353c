// The words that name the Linux desktop. They keep the shape of the other platforms'
// sentences: what the build lacks, what the desktop then does, and what that means for NOXA.
// Every text of this kind for this platform lives here.

#include "host/platform_texts.hpp"

namespace noxa::platform_texts {

std::string_view platform_name() { return "linux"; }

std::string_view notification_failed() { return "desktop notification failed: "; }

std::string_view media_missing_sentence() {
  return "this build has no {keys} in Info.plist — the Linux desktop then refuses the matching device to this "
         "process, so NOXA must not start a call from it";
}

std::string_view geolocation_missing_sentence() {
  return "this build has no {keys} in Info.plist — GeoClue then denies location without ever prompting, so NOXA "
         "cannot place you and the map can only open on its default ground";
}

}  // namespace noxa::platform_texts

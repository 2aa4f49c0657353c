// The readiness sentences a user or a log reader sees on the Linux desktop. They keep the
// shape of the other platforms' sentences: what the build lacks, what the desktop then does,
// and what that means for NOXA. Every sentence of this kind for this platform lives here.

#include "core/readiness/readiness.hpp"

namespace noxa::readiness {

std::string_view media_missing_sentence() {
  return "this build has no {keys} in Info.plist — the Linux desktop then refuses the matching device to this "
         "process, so NOXA must not start a call from it";
}

std::string_view geolocation_missing_sentence() {
  return "this build has no {keys} in Info.plist — GeoClue then denies location without ever prompting, so NOXA "
         "cannot place you and the map can only open on its default ground";
}

}  // namespace noxa::readiness

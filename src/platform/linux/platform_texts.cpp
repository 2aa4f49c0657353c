// The words that name the Linux desktop. They keep the shape of the other platforms'
// sentences: what the build lacks, what the desktop then does, and what that means for NOXA.
// Every text of this kind for this platform lives here.

#include "host/platform_texts.hpp"

namespace noxa::platform_texts {

std::string_view platform_name() {
  return "linux";
}

std::string_view notification_failed() {
  return "desktop notification failed: ";
}

std::string_view media_missing_sentence() {
  return "this build has no {keys} in Info.plist — the Linux desktop then refuses the matching device to this "
         "process, so NOXA must not start a call from it";
}

std::string_view geolocation_missing_sentence() {
  return "this build has no {keys} in Info.plist — GeoClue then denies location without ever prompting, so NOXA "
         "cannot place you and the map can only open on its default ground";
}

// GeoClue answers for the whole desktop: its switch is the Location Services setting of the
// desktop's privacy settings, and its agent is what asks the user and remembers the answer.
std::string_view location_services_off() {
  return "Location Services are switched off for this computer. Settings → Privacy → Location Services.";
}

std::string_view location_restricted() {
  return "location is restricted on this computer, so NOXA cannot ask for it.";
}

std::string_view location_not_allowed() {
  return "NOXA is not allowed to use your location. Settings → Privacy → Location Services → NOXA.";
}

std::string_view location_prompt_unanswered() {
  return "the desktop has not answered yet — NOXA asked for permission to use your location and the desktop's "
         "dialog is still waiting. Answer it (unlock the screen if it is locked), then try again.";
}

}  // namespace noxa::platform_texts

#pragma once

// The words of the shell that name the desktop it runs on: the platform's name as pages see
// it, and the sentences a user or a log reader sees that the other platforms word after
// their own system. They belong to the backend: each platform's folder defines them all
// (src/platform/<platform>/platform_texts.cpp, GTK-free), and the build picks the folder,
// so the shell's logic never names the platform it runs on.

#include <string_view>

namespace noxa::platform_texts {

// "platform" in the page's configuration prelude and in the badge answer.
std::string_view platform_name();

// Begins the log line of a notification the desktop's notification service failed.
std::string_view notification_failed();

// The readiness commands' sentence for their missing case, with "{keys}" where the
// failing keys go.
std::string_view media_missing_sentence();
std::string_view geolocation_missing_sentence();

// The location broker's errors that name the desktop's location switch and its settings.
std::string_view location_services_off();
std::string_view location_restricted();
std::string_view location_not_allowed();
std::string_view location_prompt_unanswered();

}  // namespace noxa::platform_texts

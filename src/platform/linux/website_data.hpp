#pragma once

// Where the engine keeps what the product's site stores: cookies, local storage, IndexedDB,
// the HTTP cache, service workers. All of it lives under the application identifier's own
// XDG data and cache folders (the user's only, 0700), never in a folder another program
// shares; the cookies go to a SQLite file there (0600), so a user stays signed in across
// restarts. Session cookies still end with the session.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

struct WebsiteDataPlaces {
  std::string data_folder;   // $XDG_DATA_HOME/<identifier>: cookies, local storage, IndexedDB, service workers, HSTS
  std::string cache_folder;  // $XDG_CACHE_HOME/<identifier>: the HTTP cache and the Cache API's store
  std::string cookie_file;   // the cookie store, in the data folder
};

// The places for this application identifier, from the XDG folders of the environment.
[[nodiscard]] WebsiteDataPlaces website_data_places(std::string_view identifier);

// The shell's web context over a data manager with those places, and its cookie manager
// given the persistent store; its web processes start with `memory` (the context takes a
// copy). The folders are made (or narrowed) to 0700 and the cookie file to 0600 before the
// engine opens them; a folder that cannot be prepared is logged, and the engine then
// reports what it cannot write on its own.
[[nodiscard]] ObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier, WebKitMemoryPressureSettings* memory);

}  // namespace noxa::platform

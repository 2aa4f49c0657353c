#pragma once

#include <glib.h>

#include <optional>

#include "host/window.hpp"

namespace noxa::platform {

// What a failed top-level load was. None: the load was cancelled (a new navigation, a
// policy decision, a download taking over), which is not a failure and is never reported.
std::optional<host::LoadFailed::Kind> classify_load_error(const GError* error);

}  // namespace noxa::platform

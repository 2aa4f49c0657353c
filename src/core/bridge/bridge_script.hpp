#pragma once

#include <string>
#include <string_view>

namespace noxa::bridge {

// The bridge script (bridge.js) exactly as it ships: it defines window.__NOXA_DESKTOP__
// from the host's page-side IPC and the configuration prelude.
std::string_view bridge_script();

// The main window's initialisation script: the one-line configuration prelude
// ("window.__NOXA_DESKTOP_CONFIG__ = " + compact JSON + ";" + line feed), then the bridge
// script. The prelude tells the page the shell's own version and this platform.
std::string build_bridge_init_script(std::string_view app_version);

}  // namespace noxa::bridge

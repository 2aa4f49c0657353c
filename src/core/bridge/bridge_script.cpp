#include "core/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "embedded/noxa_bridge_script_files.hpp"
#include "host/platform_texts.hpp"
#include "support/log.hpp"

namespace noxa::bridge {

std::string_view bridge_script() {
  for (const auto& file : script_files::files()) {
    if (file.path == "/bridge.js") return file.text();
  }
  // The build embeds the script; a program without it is not a working shell.
  fatal("the bridge script is missing from the build");
}

std::string build_bridge_init_script(std::string_view app_version) {
  // Keys in this order, written compactly: the page reads them by name, but the prelude
  // is a fixed text that tests and pages may compare.
  nlohmann::ordered_json config;
  config["appVersion"] = std::string(app_version);
  config["geolocation"] = "shell";
  config["platform"] = std::string(platform_texts::platform_name());
  // A version text that is not valid UTF-8 must not abort start-up: such bytes are
  // replaced rather than thrown on.
  const std::string prelude = config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  std::string script = "window.__NOXA_DESKTOP_CONFIG__ = ";
  script += prelude;
  script += ";\n";
  script += bridge_script();
  return script;
}

}  // namespace noxa::bridge

/*
 * Turns a script name and its arguments into the page script text a test asks for, by passing them
 * on to the shell's builders. A name that matches nothing comes back as an error.
 */
#include "page_templates.hpp"

#include "core/bridge/bridge_script.hpp"
#include "core/text/page_scripts.hpp"

namespace noxa::engine_harness {

Result<std::string> page_template(std::string_view name, const std::vector<std::string>& arguments) {
  // Checked before an argument is read, so the indexes below stay in range. A known name with the
  // wrong count, such as wake with 1 argument, falls through to the failure.
  auto wants = [&](std::size_t count) { return arguments.size() == count; };
  if (name == "navigate" && wants(1)) return text::navigate_script(arguments[0]);
  if (name == "theme" && wants(1)) return text::theme_script(arguments[0]);
  if (name == "call-action" && wants(2)) return text::call_action_script(arguments[0], arguments[1]);
  if (name == "wake" && wants(0)) return std::string(text::WAKE_SCRIPT);
  // The main window's whole initialisation script once more, as a second run would see it.
  if (name == "bridge-init" && wants(0)) return bridge::build_bridge_init_script("0.2.0");
  return failure("no page script " + std::string(name) + " with " + std::to_string(arguments.size()) + " arguments");
}

}  // namespace noxa::engine_harness

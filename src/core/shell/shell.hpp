#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/application.hpp"
#include "host/backend.hpp"
#include "core/url/url.hpp"
#include "host/manifest.hpp"
#include "support/result.hpp"

namespace noxa::shell {

// The application manifest compiled into the program.
const host::Manifest& shell_manifest();

// Configures the host, builds the application and runs its event loop; returns the exit
// status when the application quits. A failure to build is fatal. Defined beside the
// process entry, since it names the backend's builder (src/core/shell/run_shell.cpp).
int run_shell(int argc, char** argv);

// run_shell's work on a given builder: the add-ons in their order, the command handler,
// the set-up step, then the build and the event loop.
int run_shell_with(host::ApplicationBuilder& builder, const host::Manifest& manifest);

// The set-up step: runs once on the UI thread when the host is ready. The main window is
// built hidden at the start address (the launch probe's answer), gets its listeners, and
// only then is shown; a failure to build or show it is returned, with no window shown.
[[nodiscard]] Status setup_shell(host::Application& application);
// The same with the start address given (tests give one instead of probing the network).
[[nodiscard]] Status setup_shell(host::Application& application, const std::function<url::Url()>& start_address);

void on_second_launch(host::Application& application, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

// The listener of the deep-link event; the payload is a JSON array of address strings.
void on_deep_link(host::Application& application, std::string_view payload);

}  // namespace noxa::shell

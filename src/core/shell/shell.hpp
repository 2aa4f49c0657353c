#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/application.hpp"
#include "host/manifest.hpp"
#include "support/result.hpp"

namespace noxa::shell {

// The application manifest compiled into the program.
const host::Manifest& shell_manifest();

// Configures the host, builds the application and runs its event loop; returns the exit
// status when the application quits. A failure to build is fatal.
int run_shell(int argc, char** argv);

// The set-up step: runs once on the UI thread when the host is ready.
Status setup_shell(host::Application& application);

void on_second_launch(host::Application& application, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

// The listener of the deep-link event; the payload is a JSON array of address strings.
void on_deep_link(host::Application& application, std::string_view payload);

}  // namespace noxa::shell

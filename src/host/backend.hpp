#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/application.hpp"
#include "host/caller_rules.hpp"
#include "host/command.hpp"
#include "host/manifest.hpp"
#include "support/result.hpp"

namespace noxa::host {

// Called in the running instance when the application is launched again; never starts a
// second shell. Runs on the UI thread.
using SecondLaunchHandler =
    std::function<void(Application&, const std::vector<std::string>& arguments, const std::string& working_directory)>;

// Runs once on the UI thread when the event loop is ready, with the argument list of the
// launch that started the application (the program first); an error is fatal.
using SetupStep = std::function<Status(Application&, const std::vector<std::string>& arguments)>;

enum class WindowStateProperty { size, position, maximised, full_screen };

// The application event that carries deep links: its payload is a JSON array of the
// address strings handed to a launch.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

// The launch argument that starts the application with its main window never shown
// (what the desktop's autostart entry runs at login).
inline constexpr std::string_view HIDDEN_ARGUMENT = "--hidden";

class RunnableApplication {
 public:
  virtual ~RunnableApplication() = default;
  // Runs the event loop until the application quits; answers the process exit status.
  virtual int run() = 0;
};

// How the shell configures the host, in registration order. A backend implements it; the
// shell never names a backend.
class ApplicationBuilder {
 public:
  virtual ~ApplicationBuilder() = default;
  virtual void add_single_instance(SecondLaunchHandler on_second_launch) = 0;
  virtual void add_opener() = 0;
  virtual void add_deep_link() = 0;
  virtual void add_window_state(std::vector<WindowStateProperty> remembered) = 0;
  virtual void add_updater() = 0;
  // The one command handler, and whom it refuses by the calling frame alone: a backend
  // refuses those calls where the page makes them, when it can, and hands the rest over.
  virtual void set_command_handler(CommandHandler handler, CallerRules refused_callers) = 0;
  virtual void set_setup(SetupStep setup) = 0;
  // The add-ons registered so far, by name, in order (for diagnostics and tests).
  virtual std::vector<std::string> add_ons() const = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<RunnableApplication>> build(const Manifest& manifest) = 0;
};

// Defined by the backend that the program links (src/platform/<name>).
std::unique_ptr<ApplicationBuilder> make_application_builder(int argc, char** argv);

}  // namespace noxa::host

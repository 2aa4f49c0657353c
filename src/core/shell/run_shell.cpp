/*
 * Makes the backend's builder and keeps it alive here until the event loop has returned its exit
 * status.
 */
#include "core/shell/shell.hpp"
#include "host/backend.hpp"

namespace noxa::shell {

int run_shell(int argc, char** argv) {
  const auto builder = host::make_application_builder(argc, argv);
  return run_shell_with(*builder, shell_manifest());
}

}  // namespace noxa::shell

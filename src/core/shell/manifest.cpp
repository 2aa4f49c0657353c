#include "core/origin/origin.hpp"
#include "core/shell/shell.hpp"
#include "embedded/noxa_shell_pages.hpp"
#include "noxa/build_settings.hpp"

namespace noxa::shell {

const host::Manifest& shell_manifest() {
  static const host::Manifest manifest = [] {
    host::Manifest built;
    built.product_name = std::string(settings::PRODUCT_NAME);
    built.version = std::string(settings::APP_VERSION);
    built.identifier = std::string(settings::APP_IDENTIFIER);
    built.package_name = "noxa-desktop";
    built.package_description = "NOXA Kovens — the Koven experience on macOS and Windows.";
    built.pages = shell_pages::files();
    // One URL scheme, registered with the desktop through the .desktop file; its addresses
    // reach the shell as deep-link events and through the navigation guard. There is no
    // "updater" entry: this build never looks for updates.
    built.add_on_configuration = {{"deep-link", {{"desktop", {{"schemes", {std::string(origin::DEEP_LINK_SCHEME)}}}}}}};
    return built;
  }();
  return manifest;
}

}  // namespace noxa::shell

#pragma once

// Who the command handler refuses by the calling frame alone, whatever the call carries, as
// data: the shell hands it to the backend with its handler, and the backend to the page's side,
// so that such a call is refused where the page made it, before it costs the UI thread
// anything. The handler checks every call all the same: the page's side runs the page.

#include <string>
#include <vector>

namespace noxa::host {

struct CallerRules {
  // Every command the handler takes.
  std::vector<std::string> commands;
  // Those that admit only a top-level document on the product origin (https, the product
  // host or a subdomain of it, any port) or on the local shell page (the asset scheme with
  // the asset host); an embedded frame is refused whatever its address.
  std::vector<std::string> checked_commands;
  // Those that admit only a top-level document on the local shell page (the ring card's
  // answer; the handler also wants the card's window, which only it knows): any other caller
  // hears `shell_page_refusal`.
  std::vector<std::string> shell_page_commands;
  std::string shell_page_refusal;
  // The one command refused with a location error record rather than a text.
  std::string location_command;
  std::string product_host;
  std::string asset_scheme;
  std::string asset_host;
};

}  // namespace noxa::host

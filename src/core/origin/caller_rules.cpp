/*
 * Decides from a frame's position and address whether it may call a command, and writes the
 * refusal when it may not. The command's list selects the rule, the parsed address is tested
 * against it, and an empty result means no refusal.
 */
#include "core/origin/caller_rules.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace noxa::origin {

// Folds ASCII letters only, whatever the locale, and drops all trailing dots: "Shop.Test." becomes
// "shop.test".
std::string comparable_host(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string folded(host);
  std::ranges::transform(folded, folded.begin(), [](char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
  });
  return folded;
}

// Only the address is folded, so product_host must already be lower case without a trailing dot.
// For "shop.test", "a.shop.test" passes since index 11 - 9 - 1 = 1 holds a dot; "myshop.test" has
// "y" there and fails.
bool is_on_product_host(const url::Url& address, std::string_view product_host) {
  if (address.scheme() != "https" || !address.has_host()) return false;
  const std::string host = comparable_host(address.host());
  if (host == product_host) return true;
  // A subdomain: something, a dot, then the product host.
  return host.size() > product_host.size() + 1 && host.ends_with(product_host) && host[host.size() - product_host.size() - 1] == '.';
}

// Compared exactly, with no folding and no subdomains.
bool is_local_shell_address(const url::Url& address, std::string_view asset_scheme, std::string_view asset_host) {
  return address.scheme() == asset_scheme && address.has_host() && address.host() == asset_host;
}

std::string origin_not_permitted(std::string_view address) {
  const auto parsed = url::parse(address);
  return "origin not permitted: " + (parsed ? parsed->origin() : std::string("null"));
}

std::optional<std::string> refusal_by_frame(const host::CallerRules& rules,
                                            std::string_view command,
                                            CallingFrame frame,
                                            std::string_view frame_address) {
  // Written as the command handler's answers are, so the page cannot tell who refused.
  constexpr auto dump = [](const nlohmann::ordered_json& value) {
    // Invalid UTF-8 is replaced; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Tested first, so a command on both lists follows this stricter rule, which turns away the
  // product page too.
  if (std::ranges::find(rules.shell_page_commands, command) != rules.shell_page_commands.end()) {
    if (frame == CallingFrame::top_level_document) {
      const auto document = url::parse(frame_address);
      if (document && is_local_shell_address(*document, rules.asset_scheme, rules.asset_host)) return std::nullopt;
    }
    return dump(nlohmann::ordered_json(rules.shell_page_refusal));
  }
  // A command on neither list is not judged here.
  if (std::ranges::find(rules.checked_commands, command) == rules.checked_commands.end()) return std::nullopt;
  if (frame == CallingFrame::top_level_document) {
    const auto document = url::parse(frame_address);
    if (document &&
        (is_on_product_host(*document, rules.product_host) || is_local_shell_address(*document, rules.asset_scheme, rules.asset_host))) {
      // May call as far as its own address goes; the UI process also compares the window's.
      return std::nullopt;
    }
  }
  const std::string text = origin_not_permitted(frame_address);
  // This command's refusal is an object with code and message; the others get a plain JSON string.
  if (command == rules.location_command) {
    nlohmann::ordered_json error = nlohmann::ordered_json::object();
    error["code"] = 1;
    error["message"] = text;
    return dump(error);
  }
  return dump(nlohmann::ordered_json(text));
}

}  // namespace noxa::origin

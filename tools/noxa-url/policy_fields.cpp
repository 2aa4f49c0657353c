// The origin policy's keys of one noxa-url record, in this order:
//   "product"     is_product_url of the parsed input (false when it does not parse)
//   "localShell"  is_local_shell_url of the parsed input (false when it does not parse)
//   "resolve"     resolve_page_href of the raw input line: the URL's text, or null
//   "deepLink"    deep_link_to_url of the parsed input: the URL's text, or null
//   "navigation"  decide_navigation of the parsed input, null when it does not parse:
//                 { "action": "allow" | "navigate" | "system" | "refuse",
//                   "url": the in-window target for "navigate", null for every other
//                   action } (the key is always there, so the record's shape is fixed)
//   "permit"      the caller check for a call from the top-level document whose address
//                 is the parsed input, null when it does not parse:
//                 { "ok": true } or { "ok": false, "error": the rejection text }

#include "policy_fields.hpp"

#include "core/origin/origin.hpp"

namespace noxa::tools {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<noxa::url::Url>& address) {
  if (!address) return nullptr;
  return address->href();
}

std::string_view action_name(noxa::origin::NavigationAction action) {
  switch (action) {
    case noxa::origin::NavigationAction::allow:
      return "allow";
    case noxa::origin::NavigationAction::navigate_main_window:
      return "navigate";
    case noxa::origin::NavigationAction::hand_to_system:
      return "system";
    case noxa::origin::NavigationAction::refuse:
      return "refuse";
  }
  return "refuse";
}

nlohmann::ordered_json navigation(const noxa::url::Url& address) {
  const noxa::origin::NavigationDecision decision = noxa::origin::decide_navigation(address);
  nlohmann::ordered_json record;
  record["action"] = action_name(decision.action);
  record["url"] = decision.action == noxa::origin::NavigationAction::navigate_main_window ? nlohmann::ordered_json(decision.url.href())
                                                                                          : nlohmann::ordered_json(nullptr);
  return record;
}

nlohmann::ordered_json permit(const noxa::url::Url& address) {
  const noxa::Status permitted = noxa::origin::permit_caller(
      noxa::origin::CallingFrame::top_level_document, address.href(), noxa::Result<std::string>(address.href()));
  nlohmann::ordered_json record;
  record["ok"] = permitted.has_value();
  if (!permitted) record["error"] = permitted.error();
  return record;
}

}  // namespace

void policy_fields(std::string_view input, const std::optional<noxa::url::Url>& url, nlohmann::ordered_json& record) {
  record["product"] = url ? noxa::origin::is_product_url(*url) : false;
  record["localShell"] = url ? noxa::origin::is_local_shell_url(*url) : false;
  record["resolve"] = text_or_null(noxa::origin::resolve_page_href(input));
  record["deepLink"] = url ? text_or_null(noxa::origin::deep_link_to_url(*url)) : nlohmann::ordered_json(nullptr);
  record["navigation"] = url ? navigation(*url) : nlohmann::ordered_json(nullptr);
  record["permit"] = url ? permit(*url) : nlohmann::ordered_json(nullptr);
}

}  // namespace noxa::tools

#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/url/url.hpp"

namespace noxa::tools {

// Appends the origin-policy keys, in this order: product, localShell, resolve, deepLink,
// navigation, permit. `url` is the parse of `input` without a base, or nullopt.
void policy_fields(std::string_view input, const std::optional<noxa::url::Url>& url, nlohmann::ordered_json& record);

}  // namespace noxa::tools

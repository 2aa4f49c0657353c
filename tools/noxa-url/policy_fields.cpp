#include "policy_fields.hpp"

namespace noxa::tools {

// The origin policy's answers for one input. Until the policy library answers them, every
// key is present and null, so that readers of the output can rely on its shape.
void policy_fields(std::string_view /*input*/, const std::optional<noxa::url::Url>& /*url*/,
                   nlohmann::ordered_json& record) {
  record["product"] = nullptr;
  record["localShell"] = nullptr;
  record["resolve"] = nullptr;
  record["deepLink"] = nullptr;
  record["navigation"] = nullptr;
  record["permit"] = nullptr;
}

}  // namespace noxa::tools

// noxa-url: one input a line on standard input, one JSON object a line on standard output,
// in input order and flushed per line, so that another program can drive it line by line.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/url/url.hpp"
#include "policy_fields.hpp"

namespace {

nlohmann::ordered_json optional_text(std::optional<std::string_view> text) {
  if (!text) return nullptr;
  return std::string(*text);
}

nlohmann::ordered_json describe(const std::string& input) {
  const auto url = noxa::url::parse(input);
  nlohmann::ordered_json record;
  record["input"] = input;
  if (url) {
    record["href"] = url->href();
    nlohmann::ordered_json components;
    components["scheme"] = std::string(url->scheme());
    components["username"] = std::string(url->username());
    components["password"] = std::string(url->password());
    components["host"] = url->has_host() ? nlohmann::ordered_json(std::string(url->host())) : nullptr;
    components["port"] = url->port() ? nlohmann::ordered_json(*url->port()) : nullptr;
    components["path"] = std::string(url->path());
    components["query"] = optional_text(url->query());
    components["fragment"] = optional_text(url->fragment());
    record["components"] = components;
    record["origin"] = url->origin();
  } else {
    record["href"] = nullptr;
    record["components"] = nullptr;
    record["origin"] = nullptr;
  }
  noxa::tools::policy_fields(input, url, record);
  return record;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // An input line need not be valid UTF-8; its echo replaces what does not decode.
    std::cout << describe(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
  }
  return 0;
}

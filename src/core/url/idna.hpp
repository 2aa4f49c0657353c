#pragma once

// Domain to ASCII for the URL parser (UTS #46 through ICU). Internal to noxa_url.

#include <optional>
#include <string>

namespace noxa::url {

// The URL Standard's domain to ASCII with beStrict false: UTS #46 ToASCII without hyphen
// checks, STD3 rules or DNS length limits, then the refusal of an empty result and of the
// forbidden domain code points. nullopt on failure.
std::optional<std::string> domain_to_ascii_code_points(const std::u32string& domain);

}  // namespace noxa::url

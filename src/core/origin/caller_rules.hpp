#pragma once

// The part of the caller check that the calling frame alone decides, with the names it
// compares against given as data rather than compiled in: the UI process's caller check is
// built on it, and the web process extension applies the same rules to refuse a call before
// it leaves the page's process. A library of its own (the URL parser is all it needs), so the
// extension can link it without the rest of the shell.

#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"
#include "host/caller_rules.hpp"

namespace noxa::origin {

// Which frame called a command.
enum class CallingFrame { top_level_document, embedded_frame };

// The host as the host rules compare it: without trailing dots, ASCII letters lower-cased.
[[nodiscard]] std::string comparable_host(std::string_view host);

// True for https URLs on `product_host` or one of its subdomains, on any port.
[[nodiscard]] bool is_on_product_host(const url::Url& address, std::string_view product_host);

// True for URLs of `asset_scheme` whose host is exactly `asset_host`, on any port.
[[nodiscard]] bool is_local_shell_address(const url::Url& address, std::string_view asset_scheme, std::string_view asset_host);

// The refusal of a calling document: "origin not permitted: " and the address's origin
// ("null" for an opaque origin or an address that does not parse).
[[nodiscard]] std::string origin_not_permitted(std::string_view address);

// The answer the command handler gives any call of `command` from this frame, whatever its
// arguments and whatever the window shows, as the JSON text the page's promise rejects with;
// nothing when the frame alone does not decide. A command of `rules.shell_page_commands` is
// refused, with `rules.shell_page_refusal`, to every frame but a top-level document on the
// local shell page. Otherwise it decides only for `rules.checked_commands`:
// an embedded frame is refused with its own origin, a top-level document that is neither on
// the product origin nor the local shell page with its origin; the location command's
// refusal is its error record (code 1).
[[nodiscard]] std::optional<std::string> refusal_by_frame(const host::CallerRules& rules,
                                                          std::string_view command,
                                                          CallingFrame frame,
                                                          std::string_view frame_address);

}  // namespace noxa::origin

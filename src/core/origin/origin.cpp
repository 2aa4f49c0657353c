#include "core/origin/origin.hpp"

#include <algorithm>

#include "core/text/text.hpp"
#include "core/text/unicode.hpp"
#include "support/utf8.hpp"

namespace noxa::origin {
namespace {

constexpr std::array<std::string_view, 6> SYSTEM_SCHEMES = {"http", "https", "mailto", "tel", "sms", "facetime"};

bool is_control(char32_t scalar) {
  return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F);
}

const url::Url* product_origin_base() {
  static const std::optional<url::Url> base = url::parse(PRODUCT_ORIGIN);
  return base ? &*base : nullptr;
}

// The text a deep link stands for, relative to the product origin.
std::string deep_link_text(const url::Url& link) {
  std::string text;
  if (!link.host().empty()) {
    text += '/';
    text += link.host();
  }
  text += link.path();
  if (text.empty()) text = "/";
  if (const auto query = link.query()) {
    text += '?';
    text += *query;
  }
  if (const auto fragment = link.fragment()) {
    text += '#';
    text += *fragment;
  }
  return text;
}

// One step of href resolution: either a final answer, or a deep link still to unwrap.
struct Step {
  std::optional<url::Url> answer;
  std::optional<url::Url> deep_link;
};

Step resolve_step(std::string_view href) {
  const std::string text = text::trim_white_space(href);
  if (text.empty() || text.size() > MAX_HREF_BYTES) return {};
  for (std::size_t position = 0; position < text.size();) {
    const utf8::DecodedCharacter character = utf8::decode_character(text, position);
    if (is_control(character.scalar)) return {};
    position += character.length;
  }

  if (text.starts_with('/')) {
    // "//host" and "/\host" would name another host (the parser reads "\" as "/" in
    // special URLs), so only a plain path is resolved against the product origin.
    if (text.size() > 1 && (text[1] == '/' || text[1] == '\\')) return {};
    const url::Url* base = product_origin_base();
    if (base == nullptr) return {};
    auto resolved = url::parse(text, base);
    if (!resolved || !is_product_url(*resolved)) return {};
    return {std::move(resolved), std::nullopt};
  }

  auto parsed = url::parse(text);
  if (!parsed) return {};
  if (is_product_url(*parsed)) return {std::move(parsed), std::nullopt};
  if (parsed->scheme() == DEEP_LINK_SCHEME) return {std::nullopt, std::move(parsed)};
  return {};
}

// resolve_page_href and deep_link_to_url call each other: an opaque deep link such as
// noxa:noxa:noxa:/x unwraps to its path, which may be a deep link again. Unwrapping is a
// loop rather than a recursion so that no href can grow the stack. Every round after the
// first removes at least the five bytes of a "noxa:" prefix from a text of at most
// MAX_HREF_BYTES, so the loop ends long before its bound; the bound is only a backstop.
std::optional<url::Url> resolve_unwrapping_deep_links(std::string text) {
  for (std::size_t round = 0; round <= MAX_HREF_BYTES; ++round) {
    Step step = resolve_step(text);
    if (!step.deep_link) return std::move(step.answer);
    text = deep_link_text(*step.deep_link);
  }
  return std::nullopt;
}

}  // namespace

bool is_product_url(const url::Url& address) {
  return is_on_product_host(address, PRODUCT_HOST);
}

bool is_local_shell_url(const url::Url& address) {
  return is_local_shell_address(address, ASSET_SCHEME, ASSET_SCHEME_HOST);
}

bool is_embed_host(std::string_view host) {
  return std::ranges::find(EMBED_HOSTS, host) != EMBED_HOSTS.end();
}

std::optional<url::Url> resolve_page_href(std::string_view href) {
  return resolve_unwrapping_deep_links(std::string(href));
}

std::optional<url::Url> deep_link_to_url(const url::Url& link) {
  if (link.scheme() != DEEP_LINK_SCHEME) return std::nullopt;
  return resolve_unwrapping_deep_links(deep_link_text(link));
}

NavigationDecision decide_navigation(const url::Url& address) {
  const std::string_view scheme = address.scheme();
  if (is_product_url(address) || is_local_shell_url(address)) return {NavigationAction::allow, address};
  if (scheme == "https" && address.has_host() && is_embed_host(comparable_host(address.host()))) {
    return {NavigationAction::allow, address};
  }
  if (scheme == DEEP_LINK_SCHEME) {
    if (auto target = deep_link_to_url(address)) return {NavigationAction::navigate_main_window, std::move(*target)};
    return {NavigationAction::refuse, address};
  }
  if (std::ranges::find(SYSTEM_SCHEMES, scheme) != SYSTEM_SCHEMES.end()) {
    return {NavigationAction::hand_to_system, address};
  }
  if (scheme == "about" || scheme == "blob") return {NavigationAction::allow, address};
  return {NavigationAction::refuse, address};
}

Status permit_caller(CallingFrame frame, std::string_view frame_address, const Result<std::string>& web_view_address) {
  // A call from an embedded frame never borrows the top-level document's authority: an
  // iframe of any origin inside the product page could otherwise use every command. It is
  // refused with the frame's own origin, whatever the top-level document is.
  if (frame == CallingFrame::embedded_frame) return failure(origin_not_permitted(frame_address));
  if (!web_view_address) return failure("could not read the calling webview's URL: " + web_view_address.error());
  const auto address = url::parse(*web_view_address);
  if (!address) {
    return failure("could not read the calling webview's URL: the address " + text::quoted(*web_view_address) + " does not parse");
  }
  if (!is_product_url(*address) && !is_local_shell_url(*address)) return failure("origin not permitted: " + address->origin());
  // The web view's committed address and the calling document agree except while one
  // document replaces another; then the caller is the document that is leaving, and it
  // is judged by its own address.
  const auto calling_document = url::parse(frame_address);
  if (!calling_document || (!is_product_url(*calling_document) && !is_local_shell_url(*calling_document))) {
    return failure(origin_not_permitted(frame_address));
  }
  return {};
}

}  // namespace noxa::origin

#pragma once

// The origin policy. The shell points its one window at a live website, so every address
// that reaches it from a page, a deep link or the web view is untrusted and tested here:
// which URLs are the product origin or the local shell page, how a page's href becomes an
// absolute product URL, what the main window does with each navigation, and which calling
// frames may use the commands. Everything here is a pure function of its arguments and the
// compiled-in constants, safe on any thread; the host carries out what it decides.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/origin/caller_rules.hpp"
#include "core/url/url.hpp"
#include "noxa/build_settings.hpp"
#include "support/result.hpp"

namespace noxa::origin {

namespace detail {

// Joins compile-time texts into one static string, so the derived addresses below are
// constants with no start-up order to get wrong.
template <const std::string_view&... Parts>
struct Joined {
  static constexpr auto STORAGE = [] {
    std::array<char, (Parts.size() + ... + 0)> characters{};
    std::size_t index = 0;
    for (const std::string_view part : {Parts...}) {
      for (const char character : part) characters[index++] = character;
    }
    return characters;
  }();
  static constexpr std::string_view value{STORAGE.data(), STORAGE.size()};
};

inline constexpr std::string_view HTTPS_PREFIX = "https://";
inline constexpr std::string_view DOT = ".";
inline constexpr std::string_view LOCAL_SHELL_REST = "://localhost/index.html";

}  // namespace detail

// The product origin's host: lower case, no trailing dot.
inline constexpr std::string_view PRODUCT_HOST = settings::PRODUCT_HOST;
// "https://" and the product host, no path: the base of relative hrefs and the start address.
inline constexpr std::string_view PRODUCT_ORIGIN = detail::Joined<detail::HTTPS_PREFIX, settings::PRODUCT_HOST>::value;
// Any host that ends with this (and has something before it) is a subdomain of the product.
inline constexpr std::string_view PRODUCT_SUBDOMAIN_SUFFIX = detail::Joined<detail::DOT, settings::PRODUCT_HOST>::value;
// The four hosts that may load in the main window over https, compared exactly.
inline constexpr std::array<std::string_view, 4> EMBED_HOSTS = settings::EMBED_HOSTS;

// The local shell page is served by the host from its app-asset scheme with host exactly
// "localhost". That is the only form on this desktop: an http or https page at
// "<scheme>.localhost" is whatever a local process serves on loopback (the engine resolves
// every .localhost name there by itself), so it is an ordinary foreign address.
inline constexpr std::string_view ASSET_SCHEME = settings::ASSET_SCHEME;
inline constexpr std::string_view ASSET_SCHEME_HOST = "localhost";
// The local shell page's start address.
inline constexpr std::string_view LOCAL_SHELL_URL = detail::Joined<settings::ASSET_SCHEME, detail::LOCAL_SHELL_REST>::value;

inline constexpr std::string_view DEEP_LINK_SCHEME = settings::DEEP_LINK_SCHEME;

// The longest href accepted from a page, in bytes of UTF-8.
inline constexpr std::size_t MAX_HREF_BYTES = 2048;

// True for https URLs on the product host or one of its subdomains, on any port; trailing
// dots of the host are ignored.
bool is_product_url(const url::Url& address);

// True for the local shell page's address (the app-asset scheme, host "localhost"), on any port.
bool is_local_shell_url(const url::Url& address);

// Exact, case-sensitive equality with one of EMBED_HOSTS; the caller has already removed
// trailing dots and lower-cased ASCII letters.
bool is_embed_host(std::string_view host);

// Turns an href from a page into an absolute URL that passes is_product_url, or nothing:
// a path on the product origin ("/tickets/42"), an absolute product URL, or a deep link.
// Callers pass on the answer's normalised text, never the page's own text.
std::optional<url::Url> resolve_page_href(std::string_view href);

// Turns a URL of the deep-link scheme into a product URL, or nothing: noxa://tickets/42
// becomes the product URL with path /tickets/42.
std::optional<url::Url> deep_link_to_url(const url::Url& link);

// What the main window does with a navigation its web view is about to perform.
enum class NavigationAction {
  allow,                 // let it load in the window
  navigate_main_window,  // cancel it and navigate the "main" window to `url` instead
  hand_to_system,        // cancel it and open `url` with the desktop's default application;
                         // on failure log "could not hand {url} to the system browser: {error}"
  refuse,                // cancel it and log "navigation refused: {url}"
};

struct NavigationDecision {
  NavigationAction action;
  // The in-window target for navigate_main_window; otherwise the navigation's own URL.
  url::Url url;
};

// The main window's navigation guard, as a decision the window host carries out.
NavigationDecision decide_navigation(const url::Url& address);

// The caller check every page-facing command runs. `frame_address` is the calling frame's
// own document address as the engine reports it; `web_view_address` is the web view's
// committed top-level address, or the error text from reading it. A top-level call passes
// only when both are on the product origin or the local shell page. Answers success or the
// text that rejects the page's promise.
[[nodiscard]] Status permit_caller(CallingFrame frame, std::string_view frame_address, const Result<std::string>& web_view_address);

}  // namespace noxa::origin

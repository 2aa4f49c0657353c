#pragma once

// The short scripts the shell evaluates in the main window's page. Each one looks for the
// bridge object and calls one private entry point inside a try block, so a missing object
// or a throwing handler never raises an error in the page. Every argument is embedded as
// a JSON string literal.

#include <string>
#include <string_view>

namespace noxa::text {

// Hands the address to the page's own router; when nobody handled it, loads it.
std::string navigate_script(std::string_view href);

// Tells the page the desktop's colour scheme ("dark" or "light").
std::string theme_script(std::string_view scheme);

// Hands a ring's answer ("accept" or "decline") to the page; evaluates to the page's
// answer, or false when the page has no bridge object.
std::string call_action_script(std::string_view call_id, std::string_view action);

// Tells the page to refresh while its window is hidden or minimised.
inline constexpr std::string_view WAKE_SCRIPT = "try { window.__NOXA_DESKTOP__ && window.__NOXA_DESKTOP__.__wake(); } catch (e) {}";

}  // namespace noxa::text

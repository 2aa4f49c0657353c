#pragma once

// The shell's calls into the main window's page. Each evaluates one short guarded script
// and reads nothing back; evaluation is fire and forget, and any thread may call these.
// The scripts go only to a committed product document (the theme also to the local shell
// page): a navigation then falls back to a native load, the others are dropped.

#include <string_view>

#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/types.hpp"
#include "host/window.hpp"

namespace noxa::bridge {

// The label of the product's window, the one window whose page the shell speaks to. Every
// part of the shell finds that window by this label (main_window::LABEL names it too).
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Hands the address to the page's router; the script itself loads the address when nobody
// handled it. When the script cannot even be delivered, the window loads it natively.
void navigate_page(host::Window& window, const url::Url& target);

// Tells the page the desktop's colour scheme.
void tell_page_theme(host::Window& window, host::Theme theme);

// Hands a ring's answer ("accept" or "decline") to the main window's page, found by its
// label at this moment.
void dispatch_call_action(host::Application& application, std::string_view call_id, std::string_view action);

// Tells the page to refresh while its window is hidden or minimised.
void send_wake(host::Window& window);

}  // namespace noxa::bridge

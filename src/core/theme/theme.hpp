#pragma once

// The main window's ground follows the desktop's colour scheme: black on a dark desktop,
// white on a light one, so a dark page never sits on a white flash while it paints. The page
// is told the scheme as well, a second road beside its own media query. Only the main window
// follows; the ring card keeps its own colours.

#include "host/application.hpp"
#include "host/types.hpp"
#include "host/window.hpp"

namespace noxa::theme {

// Paints the main window's ground for its current theme (light when that cannot be read),
// tells the page, and does both again on every theme change until the window closes. Called
// once by start-up, on the UI thread, right after the main window is built.
void follow_theme(host::Application& application, host::Window& window);

// Sets the window's background to the theme's ground colour and then, only when that
// worked, the web view's.
void paint_ground(host::Window& window, host::Theme theme);

}  // namespace noxa::theme

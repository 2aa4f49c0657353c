#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace noxa::platform {

// The window's own menu items, each a GAction whose parameter is an address (a string).
struct ContextMenuActions {
  GAction* open_in_browser = nullptr;  // absent: links are not offered to the browser
  GAction* download = nullptr;         // absent: nothing is offered for download
};

enum class InspectElement { hidden, offered };

// Fits the engine's context menu to a window that shows one product: no item opens a second
// window (the engine's "Open ... in New Window" and its in-window "Open Link" go); a link
// offers "Open Link in Browser" and "Copy Link", an image "Copy Image" and "Copy Image
// Address"; the engine's download items are replaced by the window's own, which start the
// download as the user's act so that it meets the window's download rules; "Inspect
// Element" stays only when offered. Everything else (editing, spelling suggestions, input
// methods, media controls) is the engine's as it stands.
void fit_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit, const ContextMenuActions& actions, InspectElement inspect);

}  // namespace noxa::platform

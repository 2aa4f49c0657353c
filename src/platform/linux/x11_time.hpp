#pragma once

#include <gtk/gtk.h>

namespace noxa::platform {

// The X server's current time for a window (realising it if needed), or GDK_CURRENT_TIME
// when the display is not X11. Kept apart because Xlib's headers define macros (Status,
// Bool) that collide with the host interface's names.
guint32 x11_server_time(GtkWidget* window);

}  // namespace noxa::platform

/*
 * Gets the time through a blocking round trip to the X server, which needs the GdkWindow that
 * realising creates.
 */
#include "platform/linux/x11_time.hpp"

#include <gdk/gdkx.h>

namespace noxa::platform {

guint32 x11_server_time(GtkWidget* window) {
  if (!gtk_widget_get_realized(window)) gtk_widget_realize(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
  return GDK_CURRENT_TIME;
}

}  // namespace noxa::platform

// The least a GTK + WebKitGTK application can be: one window, one web view on the default
// context, the page given on the command line, and a web process extension whose user
// message "echo" is answered with its own parameters. The close button hides the window
// (as the shell's does), SIGTERM ends the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  gtk_widget_hide(window);
  return TRUE;
}

static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  (void)view;
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), "echo") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  webkit_user_message_send_reply(message, webkit_user_message_new("echo", parameters ? g_variant_ref(parameters) : NULL));
  return TRUE;
}

static void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
  (void)data;
  webkit_web_context_set_web_extensions_directory(context, EXTENSION_DIRECTORY);
}

static gboolean on_terminate(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    g_printerr("usage: minimal-window <address>\n");
    return 2;
  }
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), NULL);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  g_unix_signal_add(SIGTERM, on_terminate, NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

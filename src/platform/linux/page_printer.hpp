#pragma once

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <list>
#include <vector>

#include "platform/linux/glib_handles.hpp"
#include "support/log_throttle.hpp"

namespace noxa::platform {

// Prints a window's page through the desktop's print dialog, for Ctrl+P and for the page's
// own window.print() alike. The dialog never runs a loop of its own: the engine's default
// for window.print() does (gtk_dialog_run), and while it runs the application can neither
// quit nor end its loop, so a page printing in a loop would hold the user in dialogs. Here
// one dialog is open at a time; a page's own request is answered once, and again only after
// the user has pressed a key or a button in the window since the last dialog (the page
// cannot tell the shell which of its frames asked, so this holds for all of them); the user's
// Ctrl+P is always answered. What is chosen in one dialog is offered in the next. UI thread
// only.
class PagePrinter {
 public:
  enum class Asker { user, page };

  PagePrinter(GtkWindow* parent, WebKitWebView* view);
  PagePrinter(const PagePrinter&) = delete;
  PagePrinter& operator=(const PagePrinter&) = delete;
  ~PagePrinter();

  void request(Asker asker);
  // The user pressed a key or a mouse button in the window.
  void note_user_action() { page_may_ask_ = true; }

 private:
  void open_dialog();
  void print_with(GtkPrintUnixDialog* dialog);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static void on_finished(WebKitPrintOperation* operation, gpointer self);
  static void on_failed(WebKitPrintOperation* operation, GError* error, gpointer self);

  GtkWindow* parent_;
  WebKitWebView* view_;
  ObjectPtr<GtkWidget> dialog_;
  std::vector<SignalConnection> dialog_connections_;
  ObjectPtr<GtkPrintSettings> settings_;
  ObjectPtr<GtkPageSetup> page_setup_;
  bool page_may_ask_ = true;
  // Print operations under way, each kept until the engine says it has finished.
  struct Job {
    ObjectPtr<WebKitPrintOperation> operation;
    std::vector<SignalConnection> connections;
  };
  std::list<Job> jobs_;
  LogThrottle refusals_;
};

}  // namespace noxa::platform

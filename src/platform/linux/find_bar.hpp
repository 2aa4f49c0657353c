#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// A small bar over the top-right corner of the page that finds text in it, through the
// engine's find controller: what is typed is looked for as the user types (case does not
// matter, the search wraps around), Enter or the down button goes to the next match,
// Shift+Enter or the up button to the previous one, the bar says how many matches there
// are, and Escape (or its close button) closes it and gives the keyboard back to the page.
// The count is taken in the web process, so a page with an enormous number of matches costs
// the window nothing: past MAXIMUM_COUNTED_MATCHES the bar only says there are more. UI
// thread only.
class FindBar {
 public:
  static constexpr guint MAXIMUM_COUNTED_MATCHES = 1000;

  // Adds the bar (hidden) to `overlay`, over `view`.
  FindBar(GtkOverlay* overlay, WebKitWebView* view);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar();

  // Shows the bar with the keyboard in its entry and what it holds selected, so that typing
  // replaces it and Enter finds it again.
  void open();
  void close();
  [[nodiscard]] bool is_open() const;

 private:
  void search();
  void next();
  void previous();
  void show_count(guint matches);
  static void on_search_changed(GtkSearchEntry*, gpointer self);
  static void on_activate(GtkEntry*, gpointer self);
  static void on_next(GtkWidget*, gpointer self);
  static void on_previous(GtkWidget*, gpointer self);
  static void on_stop(GtkWidget*, gpointer self);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_counted(WebKitFindController*, guint matches, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* controller_;
  ObjectPtr<GtkWidget> bar_;
  GtkWidget* entry_ = nullptr;
  GtkWidget* count_ = nullptr;
  std::vector<SignalConnection> connections_;
};

}  // namespace noxa::platform

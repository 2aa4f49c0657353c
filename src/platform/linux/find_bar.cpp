/*
 * Puts the find bar's widgets together, hidden, over the page and connects their signals to static
 * handlers, which turn the user data back into the FindBar and call search, next, previous or
 * close. These give orders to the web view's find controller and return at once. What was found
 * arrives later through the controller's own signals and ends in show_count, which writes the
 * label. The bar's visibility and the entry's text are the state the handlers check before they
 * believe such an answer.
 */
#include "platform/linux/find_bar.hpp"

#include <string>

namespace noxa::platform {
namespace {

// Shared by the search and the count, so the number shown follows the same rules as the matches
// stepped through.
constexpr guint32 FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* icon_button(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, name);
  // The icon alone says nothing to a screen reader.
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  // A click on an arrow leaves the keyboard in the entry, so typing and Enter go on working there.
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

// The controller belongs to the view and the bar takes no reference to either, so the view must
// still be alive whenever the bar searches or closes.
FindBar::FindBar(GtkOverlay* overlay, WebKitWebView* view) : view_(view), controller_(webkit_web_view_get_find_controller(view)) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  bar_ = ObjectPtr<GtkWidget>::add_reference(bar);
  // The look of a bar that floats over content, from the theme (a background and a frame).
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "background");
  gtk_style_context_add_class(style, "frame");
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  gtk_widget_set_halign(bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar, 8);
  gtk_widget_set_margin_end(bar, 16);

  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
  atk_object_set_name(gtk_widget_get_accessible(entry_), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  count_ = gtk_label_new("");
  // Room for about twelve characters keeps the bar from changing width between usual counts: "1000
  // matches" just fits, while "More than 1000 matches" widens it.
  gtk_label_set_width_chars(GTK_LABEL(count_), 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(count_), "dim-label");
  GtkWidget* previous = icon_button("go-up-symbolic", "Previous match");
  GtkWidget* next = icon_button("go-down-symbolic", "Next match");
  GtkWidget* close = icon_button("window-close-symbolic", "Close find bar");
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  for (GtkWidget* child : {entry_, count_, previous, next, close}) gtk_box_pack_start(GTK_BOX(bar), child, FALSE, FALSE, 0);
  // The order matters: show_all skips a widget marked no-show-all, so the children are made
  // visible first. The mark then keeps a later show_all on the window from revealing the closed
  // bar.
  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  gtk_overlay_add_overlay(overlay, bar);

  // GtkSearchEntry holds this signal back for a moment while the user types, so a quick burst of
  // letters leads to one search.
  connections_.push_back(connect_signal(entry_, "search-changed", &FindBar::on_search_changed, this));
  connections_.push_back(connect_signal(entry_, "activate", &FindBar::on_activate, this));
  // GtkSearchEntry's own keys: Ctrl+G and Ctrl+Shift+G step through the matches, Escape stops.
  connections_.push_back(connect_signal(entry_, "next-match", &FindBar::on_next, this));
  connections_.push_back(connect_signal(entry_, "previous-match", &FindBar::on_previous, this));
  connections_.push_back(connect_signal(entry_, "stop-search", &FindBar::on_stop, this));
  connections_.push_back(connect_signal(entry_, "key-press-event", &FindBar::on_entry_key, this));
  connections_.push_back(connect_signal(previous, "clicked", &FindBar::on_previous, this));
  connections_.push_back(connect_signal(next, "clicked", &FindBar::on_next, this));
  connections_.push_back(connect_signal(close, "clicked", &FindBar::on_stop, this));
  connections_.push_back(connect_signal(controller_, "counted-matches", &FindBar::on_counted, this));
  connections_.push_back(connect_signal(controller_, "failed-to-find-text", &FindBar::on_failed, this));
}

FindBar::~FindBar() {
  // The handlers carry a plain pointer to this object, and the overlay's reference can keep the
  // widgets alive after it.
  connections_.clear();
}

bool FindBar::is_open() const {
  return gtk_widget_get_visible(bar_.get()) != FALSE;
}

// On a bar that is already open this only brings the keyboard back and selects the text; the text
// does not change, so no search starts.
void FindBar::open() {
  gtk_widget_show(bar_.get());
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::close() {
  // Without this, closing a closed bar would pull the keyboard to the page from wherever it is.
  if (!is_open()) return;
  webkit_find_controller_search_finish(controller_);
  gtk_widget_hide(bar_.get());
  gtk_label_set_text(GTK_LABEL(count_), "");
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::search() {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (text.empty()) {
    webkit_find_controller_search_finish(controller_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    return;
  }
  // Both answers come back from the web process as signals; nothing here waits for them.
  webkit_find_controller_search(controller_, text.c_str(), FIND_OPTIONS, MAXIMUM_COUNTED_MATCHES);
  webkit_find_controller_count_matches(controller_, text.c_str(), FIND_OPTIONS, MAXIMUM_COUNTED_MATCHES);
}

void FindBar::next() {
  // Before the first search the controller has no text to repeat, so the entry's text is searched
  // for instead.
  if (!webkit_find_controller_get_search_text(controller_)) {
    search();
    return;
  }
  webkit_find_controller_search_next(controller_);
}

void FindBar::previous() {
  if (!webkit_find_controller_get_search_text(controller_)) {
    search();
    return;
  }
  webkit_find_controller_search_previous(controller_);
}

void FindBar::show_count(guint matches) {
  // The engine answers G_MAXUINT when there are more matches than it was asked to count.
  std::string text;
  // With the limit at 1000, 1000 gives "1000 matches", and 1001 or G_MAXUINT gives "More than 1000
  // matches".
  if (matches == G_MAXUINT || matches > MAXIMUM_COUNTED_MATCHES) {
    text = "More than " + std::to_string(MAXIMUM_COUNTED_MATCHES) + " matches";
  } else if (matches == 0) {
    text = "No matches";
  } else if (matches == 1) {
    text = "1 match";
  } else {
    text = std::to_string(matches) + " matches";
  }
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
}

void FindBar::on_search_changed(GtkSearchEntry*, gpointer self) {
  static_cast<FindBar*>(self)->search();
}

void FindBar::on_activate(GtkEntry*, gpointer self) {
  static_cast<FindBar*>(self)->next();
}

// Serves the entry's key signal and the button's click alike, since both pass just the sender and
// the user data.
void FindBar::on_next(GtkWidget*, gpointer self) {
  static_cast<FindBar*>(self)->next();
}

void FindBar::on_previous(GtkWidget*, gpointer self) {
  static_cast<FindBar*>(self)->previous();
}

void FindBar::on_stop(GtkWidget*, gpointer self) {
  static_cast<FindBar*>(self)->close();
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Shift+Enter goes back, as in the find bars of browsers.
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
  // The mask drops Caps Lock and Num Lock, so Shift+Enter still counts with either on, while
  // Ctrl+Shift+Enter does not. Plain Enter passes through and reaches on_activate.
  if (!enter || (event->state & gtk_accelerator_get_default_mod_mask()) != GDK_SHIFT_MASK) return FALSE;
  static_cast<FindBar*>(self)->previous();
  return TRUE;
}

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  // An answer that arrives after the bar was closed or emptied is for a search gone by.
  if (!bar.is_open() || *gtk_entry_get_text(GTK_ENTRY(bar.entry_)) == '\0') return;
  bar.show_count(matches);
}

// The search wraps around, so a failure means no match anywhere, not that the end of the page was
// reached; hence the zero.
void FindBar::on_failed(WebKitFindController*, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  if (!bar.is_open() || *gtk_entry_get_text(GTK_ENTRY(bar.entry_)) == '\0') return;
  bar.show_count(0);
}

}  // namespace noxa::platform

/*
 * Shows an icon with a small menu in the desktop's status area, provided something on the
 * session's bus offers such an area. The factory builds the indicator and menu and connects the
 * items to handlers that pass each click to the caller's actions. The "Start at login" item also
 * works the other way: show_start_at_login sets its tick from outside, with the handler blocked so
 * that the action does not run.
 */
#include "platform/linux/status_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "support/log.hpp"

namespace noxa::platform {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// Asks the bus daemon whether anyone owns the watcher's name. A missing bus, an error and a
// timeout all count as no status area.
bool has_status_area(GDBusConnection* bus) {
  if (!bus) return false;
  ErrorSlot error;
  // Asked once at start-up; the bus daemon answers at once, and a second at most is waited.
  VariantPtr reply = VariantPtr::adopt(g_dbus_connection_call_sync(bus,
                                                                   "org.freedesktop.DBus",
                                                                   "/org/freedesktop/DBus",
                                                                   "org.freedesktop.DBus",
                                                                   "NameHasOwner",
                                                                   g_variant_new("(s)", WATCHER_NAME),
                                                                   G_VARIANT_TYPE("(b)"),
                                                                   G_DBUS_CALL_FLAGS_NONE,
                                                                   1000,
                                                                   nullptr,
                                                                   error.out()));
  if (!reply) return false;
  // Must be a gboolean: g_variant_get writes a whole int, which would overrun a C++ bool.
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

}  // namespace

std::unique_ptr<StatusIcon> StatusIcon::create_if_supported(
    GDBusConnection* bus, const std::string& identifier, const std::string& product_name, bool starts_at_login, Actions actions) {
  // Callers must expect null here and do without an icon.
  if (!has_status_area(bus)) return nullptr;
  std::unique_ptr<StatusIcon> icon(new StatusIcon());
  icon->actions_ = std::move(actions);
  // The icon is the application's own, from the icon theme it was installed into.
  icon->indicator_ =
      ObjectPtr<GObject>::adopt(G_OBJECT(app_indicator_new(identifier.c_str(), identifier.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS)));
  AppIndicator* indicator = APP_INDICATOR(icon->indicator_.get());
  app_indicator_set_title(indicator, product_name.c_str());

  icon->menu_ = ObjectPtr<GtkWidget>::add_reference(gtk_menu_new());
  const std::string show_label = "Show " + product_name;
  GtkWidget* show = gtk_menu_item_new_with_label(show_label.c_str());
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  // Off until the user turns it on: the shell never writes the autostart entry by itself.
  icon->start_at_login_ = gtk_check_menu_item_new_with_label("Start at login");
  // Set before "toggled" is connected, so the starting state does not run the start_at_login
  // action.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(icon->start_at_login_), starts_at_login ? TRUE : FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu_.get()), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu_.get()), icon->start_at_login_);
  gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu_.get()), quit);
  // Menu items are created hidden in GTK and would be absent from the menu without this.
  gtk_widget_show_all(icon->menu_.get());
  // The handlers keep a raw pointer to the icon. It stays valid when the unique_ptr is moved, as
  // the object itself does not move, and the destructor disconnects them.
  icon->connections_.push_back(connect_signal(show, "activate", &StatusIcon::on_show, icon.get()));
  icon->connections_.push_back(connect_signal(quit, "activate", &StatusIcon::on_quit, icon.get()));
  // Its handler is blocked while the item only shows a change made elsewhere.
  icon->start_at_login_handler_ =
      g_signal_connect(icon->start_at_login_, "toggled", G_CALLBACK(&StatusIcon::on_start_at_login), icon.get());
  // The same handler id is kept twice: here for disconnecting, and in start_at_login_handler_ for
  // blocking.
  icon->connections_.push_back(SignalConnection(icon->start_at_login_, icon->start_at_login_handler_));
  app_indicator_set_menu(indicator, GTK_MENU(icon->menu_.get()));
  // A left click (where the area supports it) shows the window, like the first item.
  app_indicator_set_secondary_activate_target(indicator, show);
  // An indicator starts out passive, that is hidden, so it is activated last, once its menu is
  // complete.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

StatusIcon::~StatusIcon() {
  // Dropped before the menu goes, so no item can call into an icon that is being destroyed.
  connections_.clear();
  if (indicator_) app_indicator_set_status(APP_INDICATOR(indicator_.get()), APP_INDICATOR_STATUS_PASSIVE);
  if (menu_) gtk_widget_destroy(menu_.get());
}

void StatusIcon::on_show(GtkMenuItem*, gpointer self) {
  auto& icon = *static_cast<StatusIcon*>(self);
  if (icon.actions_.show) icon.actions_.show();
}

void StatusIcon::on_quit(GtkMenuItem*, gpointer self) {
  auto& icon = *static_cast<StatusIcon*>(self);
  if (icon.actions_.quit) icon.actions_.quit();
}

void StatusIcon::show_start_at_login(bool on) {
  if (!start_at_login_) return;
  // Showing the state is not the user switching it.
  g_signal_handler_block(start_at_login_, start_at_login_handler_);
  // GTK emits "toggled" for a change made by code as well, which is why the handler has to be
  // blocked around this call.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(start_at_login_), on ? TRUE : FALSE);
  g_signal_handler_unblock(start_at_login_, start_at_login_handler_);
}

void StatusIcon::on_start_at_login(GtkCheckMenuItem* item, gpointer self) {
  auto& icon = *static_cast<StatusIcon*>(self);
  // GTK has already flipped the tick when the handler runs, so this is the state the user wants,
  // not the old one.
  const bool wanted = gtk_check_menu_item_get_active(item) != FALSE;
  // A missing action is treated as a failed switch, so the tick goes back instead of showing
  // something that did not happen.
  const Status switched = icon.actions_.start_at_login ? icon.actions_.start_at_login(wanted) : failure("not available");
  if (switched) return;
  log_line(std::string("could not switch starting at login: ") + switched.error());
  // If the user ticks the item and switching fails, wanted is true and the tick is cleared again,
  // without a second call to the action.
  icon.show_start_at_login(!wanted);
}

}  // namespace noxa::platform

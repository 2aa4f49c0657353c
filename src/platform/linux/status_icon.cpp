#include "platform/linux/status_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace noxa::platform {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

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
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

}  // namespace

std::unique_ptr<StatusIcon> StatusIcon::create_if_supported(GDBusConnection* bus,
                                                            const std::string& identifier,
                                                            const std::string& product_name,
                                                            Actions actions) {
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
  gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu_.get()), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu_.get()), quit);
  gtk_widget_show_all(icon->menu_.get());
  icon->connections_.push_back(connect_signal(show, "activate", &StatusIcon::on_show, icon.get()));
  icon->connections_.push_back(connect_signal(quit, "activate", &StatusIcon::on_quit, icon.get()));
  app_indicator_set_menu(indicator, GTK_MENU(icon->menu_.get()));
  // A left click (where the area supports it) shows the window, like the first item.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

StatusIcon::~StatusIcon() {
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

}  // namespace noxa::platform

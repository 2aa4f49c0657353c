/*
 * Settles on a dark or light theme from two sources, the settings portal's last value and GTK's
 * own settings, and reports it when it changes. Construction subscribes to both sources, asks the
 * portal once with a blocking call and records the result as the baseline. After that, signals
 * drive everything: a portal signal stores the new value, a GTK one only prompts a fresh look, and
 * both end in a recomputation that updates GTK's preference before comparing with the last theme.
 * The callbacks hold a bare pointer to the object, so they must not outlive it.
 */
#include "platform/linux/desktop_theme.hpp"

#include <string_view>

namespace noxa::platform {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOUR_SCHEME_KEY = "color-scheme";
constexpr std::uint32_t PORTAL_PREFERS_DARK = 1;
constexpr std::uint32_t PORTAL_PREFERS_LIGHT = 2;
constexpr const char* GTK_PREFER_DARK = "gtk-application-prefer-dark-theme";

// The portal's older Read answers a variant inside a variant; ReadOne answers one level.
std::optional<std::uint32_t> unwrap_scheme(GVariant* value) {
  // Holding its own reference lets each pass replace `current` with the inner value and leave the
  // caller's alone. A uint32 1 wrapped twice takes two passes and gives 1; a string inside gives
  // nothing.
  VariantPtr current = VariantPtr::add_reference(value);
  while (current && g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    current = VariantPtr::adopt(g_variant_get_variant(current.get()));
  }
  if (!current || !g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // Without this check the subtraction below would wrap for a short name. For "Adwaita-dark" it
  // gives 12 - 5 = 7, and the five characters from there are compared.
  if (text.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

host::Theme theme_from_gtk(bool prefer_dark, const char* theme_name) {
  if (prefer_dark) return host::Theme::dark;
  // A string_view must not be built from a null pointer; a missing name becomes empty, matches no
  // suffix and counts as light.
  const std::string_view name = theme_name ? theme_name : "";
  if (ends_with_ignoring_case(name, "-dark") || ends_with_ignoring_case(name, ":dark")) return host::Theme::dark;
  return host::Theme::light;
}

std::optional<host::Theme> theme_from_portal(std::optional<std::uint32_t> scheme) {
  if (scheme == PORTAL_PREFERS_DARK) return host::Theme::dark;
  if (scheme == PORTAL_PREFERS_LIGHT) return host::Theme::light;
  return std::nullopt;
}

DesktopTheme::DesktopTheme(GDBusConnection* bus, std::function<void(host::Theme)> on_change)
    : bus_(ObjectPtr<GDBusConnection>::add_reference(bus)), on_change_(std::move(on_change)) {
  if (bus_) {
    // Subscribing before the first read means a change made while that read blocks is still
    // delivered afterwards. No destroy notifier guards `this`, so the destructor has to
    // unsubscribe.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(),
                                                       PORTAL_NAME,
                                                       SETTINGS_INTERFACE,
                                                       "SettingChanged",
                                                       PORTAL_PATH,
                                                       APPEARANCE_NAMESPACE,
                                                       G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &DesktopTheme::on_setting_changed,
                                                       this,
                                                       nullptr);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    prefer_dark_connection_ = connect_signal(settings, "notify::gtk-application-prefer-dark-theme", &DesktopTheme::on_gtk_setting, this);
    theme_name_connection_ = connect_signal(settings, "notify::gtk-theme-name", &DesktopTheme::on_gtk_setting, this);
  }
  // The answer at start-up is the baseline that later changes are measured against. It is
  // applied before any web view exists, so the first page already sees it.
  read_portal_once();
  // Stored directly rather than through recompute(), so `on_change` is not called during
  // construction.
  last_ = apply();
}

DesktopTheme::~DesktopTheme() {
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopTheme::read_portal_once() {
  if (portal_asked_) return;
  // Set before the outcome is known, so a failed or timed-out question is not repeated and
  // current() does not block again.
  portal_asked_ = true;
  if (!bus_) return;
  for (const char* method : {"ReadOne", "Read"}) {
    ErrorSlot error;
    VariantPtr reply = VariantPtr::adopt(g_dbus_connection_call_sync(bus_.get(),
                                                                     PORTAL_NAME,
                                                                     PORTAL_PATH,
                                                                     SETTINGS_INTERFACE,
                                                                     method,
                                                                     g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOUR_SCHEME_KEY),
                                                                     G_VARIANT_TYPE("(v)"),
                                                                     G_DBUS_CALL_FLAGS_NONE,
                                                                     PORTAL_TIMEOUT_MILLISECONDS,
                                                                     nullptr,
                                                                     error.out()));
    if (reply) {
      VariantPtr value = VariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
      portal_scheme_ = unwrap_scheme(value.get());
      // An answer of an unexpected type also ends the search: the scheme stays empty and GTK
      // decides.
      return;
    }
    // Only an old portal without ReadOne is worth a second question; no portal, a timeout
    // or a missing setting all mean GTK decides.
    if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return;
  }
}

host::Theme DesktopTheme::current() {
  read_portal_once();
  if (const auto preferred = theme_from_portal(portal_scheme_)) return *preferred;
  // g_object_get writes a whole gboolean, which is an int, so a C++ bool would be too small here.
  // The name it returns is a copy the caller owns, kept in `theme_name` until the theme is worked
  // out.
  gboolean prefer_dark = FALSE;
  CharPtr theme_name;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    char* name = nullptr;
    g_object_get(settings, GTK_PREFER_DARK, &prefer_dark, "gtk-theme-name", &name, nullptr);
    theme_name.reset(name);
  }
  return theme_from_gtk(prefer_dark != FALSE, theme_name.get());
}

host::Theme DesktopTheme::apply() {
  GtkSettings* settings = gtk_settings_get_default();
  const auto preferred = theme_from_portal(portal_scheme_);
  if (settings && preferred) {
    const gboolean prefer_dark = *preferred == host::Theme::dark ? TRUE : FALSE;
    gboolean now = FALSE;
    g_object_get(settings, GTK_PREFER_DARK, &now, nullptr);
    // The notification a change sends is the engine's cue; our own listener leaves it alone
    // while the portal decides.
    if (!overriding_gtk_ || now != prefer_dark) g_object_set(settings, GTK_PREFER_DARK, prefer_dark, nullptr);
    overriding_gtk_ = true;
  } else if (settings && overriding_gtk_) {
    // Back to the value of the user's GTK settings (settings.ini, XSETTINGS), whatever it
    // has become meanwhile.
    overriding_gtk_ = false;
    // The reset can notify on_gtk_setting at once, which runs recompute() and this method again.
    // With the flag already cleared, that inner run does not reset a second time.
    gtk_settings_reset_property(settings, GTK_PREFER_DARK);
  }
  return current();
}

void DesktopTheme::recompute() {
  const host::Theme now = apply();
  if (last_ == now) return;
  // Stored before the callback, so a nested run is not reported twice. When the portal goes from 1
  // to 0 and GTK's own setting is light, the run inside the reset reports light, and the outer one
  // then finds `last_` equal and stops.
  last_ = now;
  if (on_change_) on_change_(now);
}

void DesktopTheme::on_setting_changed(
    GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
  auto& theme = *static_cast<DesktopTheme*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
  // The two strings are borrowed from `parameters`, but "v" hands over a new reference; adopting
  // it before the next check releases it on the early return too.
  VariantPtr value = VariantPtr::adopt(raw_value);
  if (std::string_view(name_space) != APPEARANCE_NAMESPACE || std::string_view(key) != COLOUR_SCHEME_KEY) return;
  theme.portal_asked_ = true;
  theme.portal_scheme_ = unwrap_scheme(value.get());
  theme.recompute();
}

void DesktopTheme::on_gtk_setting(GObject*, GParamSpec*, gpointer self) {
  auto& theme = *static_cast<DesktopTheme*>(self);
  // A portal's preference outranks GTK's (and this may be the echo of setting GTK's to it);
  // only without one does GTK decide.
  if (theme_from_portal(theme.portal_scheme_)) return;
  theme.recompute();
}

}  // namespace noxa::platform

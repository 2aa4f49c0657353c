#include "platform/linux/geoclue_location.hpp"

#include <geoclue.h>
#include <gio/gio.h>

#include <cfloat>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {
namespace {

constexpr const char* GEOCLUE_NAME = "org.freedesktop.GeoClue2";
constexpr const char* MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* MANAGER_INTERFACE = "org.freedesktop.GeoClue2.Manager";

// GeoClue marks what it does not know: altitude with the most negative double, speed and
// heading with a negative number.
std::optional<double> known_altitude(double altitude) {
  if (altitude <= -DBL_MAX) return std::nullopt;
  return altitude;
}

std::optional<double> known_not_negative(double value) {
  if (!(value >= 0)) return std::nullopt;
  return value;
}

// Nothing serves location at all: no system bus, or nobody owns (or can be started for)
// GeoClue's name.
bool means_no_service(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_INVALID) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FILE_NOT_FOUND) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

bool means_refused(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
}

std::string error_text(const GError* error) {
  if (!error) return "GeoClue failed without saying why";
  // A remote error's message starts with the D-Bus error name in GDBus's own wrapping;
  // the user-facing part is what follows it.
  CharPtr stripped(g_strdup(error->message));
  if (g_dbus_error_is_remote_error(error)) {
    GError copy = *error;
    copy.message = stripped.get();
    g_dbus_error_strip_remote_error(&copy);
    return to_string(copy.message);
  }
  return to_string(stripped.get());
}

}  // namespace

// The provider's state, reached by the asynchronous callbacks through a weak reference, so
// a reply that arrives after the provider has gone does nothing.
struct GeoClueLocation::Core : std::enable_shared_from_this<GeoClueLocation::Core> {
  enum class Phase { idle, connecting, ready };

  std::string desktop_id;
  std::shared_ptr<host::LocationListener> listener;
  // Cancels every call of the current attempt; a fresh one for each client.
  ObjectPtr<GCancellable> cancellable = ObjectPtr<GCancellable>::adopt(g_cancellable_new());
  Phase phase = Phase::idle;
  ObjectPtr<GDBusConnection> bus;
  // GeoClue's owner on the bus, as the name watch last saw it (empty: none seen yet).
  std::string owner;
  guint name_watch = 0;
  guint level_subscription = 0;
  ObjectPtr<GClueManager> manager;
  ObjectPtr<GClueClient> client;
  SignalConnection location_updated;
  host::LocationAccuracy wanted_accuracy = host::LocationAccuracy::approximate;
  bool wanted_running = false;
  bool started = false;
  bool start_in_flight = false;
  guint starting_level = 0;  // the level the Start on its way asked for
  guint started_level = 0;   // the level GeoClue runs the client at
  // Every LocationUpdated gets a number; only the newest one's location is reported, so the
  // last of a burst wins even when the reads of its properties finish out of order.
  std::uint64_t latest_location = 0;

  ~Core() {
    g_cancellable_cancel(cancellable.get());
    if (name_watch) g_bus_unwatch_name(name_watch);
    if (level_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), level_subscription);
  }

  std::weak_ptr<Core>* weak() { return new std::weak_ptr<Core>(weak_from_this()); }
  // The same, for a callback that may run many times: freed by its destroy notifier.
  gpointer lasting_weak() { return new std::weak_ptr<Core>(weak_from_this()); }
  static void free_lasting_weak(gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); }
  static std::shared_ptr<Core> peek(gpointer data) { return static_cast<std::weak_ptr<Core>*>(data)->lock(); }

  // Takes back the weak reference handed to a callback; null when the provider has gone.
  static std::shared_ptr<Core> take(gpointer data) {
    std::unique_ptr<std::weak_ptr<Core>> weak(static_cast<std::weak_ptr<Core>*>(data));
    return weak->lock();
  }

  void report_services_off(bool off) {
    if (listener) listener->services_off(off);
  }
  void report_authorization(std::int32_t status) {
    if (listener) listener->authorization(status);
  }
  void report_failure(std::string text) {
    if (listener) listener->failure(std::move(text));
  }

  // Forgets the client and everything on its way to it: the next need starts again from
  // nothing (a new client from the manager, its level read again, a new Start).
  void drop_client() {
    g_cancellable_cancel(cancellable.get());
    cancellable = ObjectPtr<GCancellable>::adopt(g_cancellable_new());
    location_updated.disconnect();
    client.reset();
    manager.reset();
    phase = Phase::idle;
    started = false;
    start_in_flight = false;
  }

  // A connection attempt ended without a client: the next start tries again.
  void give_up(const GError* error) {
    drop_client();
    if (means_no_service(error)) return report_services_off(true);
    if (means_refused(error)) return report_authorization(host::LOCATION_DENIED);
    report_failure(error_text(error));
  }

  void connect() {
    phase = Phase::connecting;
    if (bus) return make_manager();
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable.get(), &Core::on_bus, weak());
  }

  // GeoClue is started on demand, restarted by upgrades and may crash: its name on the bus
  // is watched for as long as the provider lives, and so is the switch (its manager's
  // available level), so neither a new GeoClue nor a switch turned off goes unnoticed.
  void watch_service() {
    name_watch = g_bus_watch_name_on_connection(bus.get(),
                                                GEOCLUE_NAME,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &Core::on_appeared,
                                                &Core::on_vanished,
                                                lasting_weak(),
                                                &Core::free_lasting_weak);
    level_subscription = g_dbus_connection_signal_subscribe(bus.get(),
                                                            GEOCLUE_NAME,
                                                            "org.freedesktop.DBus.Properties",
                                                            "PropertiesChanged",
                                                            MANAGER_PATH,
                                                            MANAGER_INTERFACE,
                                                            G_DBUS_SIGNAL_FLAGS_NONE,
                                                            &Core::on_manager_changed,
                                                            lasting_weak(),
                                                            &Core::free_lasting_weak);
  }

  static void on_appeared(GDBusConnection*, const char*, const char* new_owner, gpointer data) {
    auto core = peek(data);
    if (!core) return;
    const std::string appeared = to_string(new_owner);
    // A client belongs to the GeoClue that made it; a new one knows nothing of it.
    if (!core->owner.empty() && core->owner != appeared) core->drop_client();
    core->owner = appeared;
    // Whether it is switched on, asked again of this GeoClue.
    core->read_level();
    if (core->wanted_running && core->phase == Phase::idle) core->connect();
  }

  static void on_vanished(GDBusConnection*, const char*, gpointer data) {
    auto core = peek(data);
    // The watch's first answer comes before a GeoClue started on demand is up: that ends
    // nothing. A GeoClue that was there has left, with the client it made.
    if (!core || core->owner.empty()) return;
    core->owner.clear();
    core->drop_client();
    // Not "switched off": a GeoClue that restarts comes back at once, and a watch waiting
    // meanwhile gets the new one's next position. Only its timeout says why it waited.
    core->report_failure("GeoClue left the system bus");
  }

  static void on_manager_changed(
      GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
    auto core = peek(data);
    if (!core || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed_raw = nullptr;
    g_variant_get(parameters, "(s@a{sv}@as)", nullptr, &changed_raw, nullptr);
    auto changed = VariantPtr::adopt(changed_raw);
    auto level = VariantPtr::adopt(g_variant_lookup_value(changed.get(), "AvailableAccuracyLevel", G_VARIANT_TYPE_UINT32));
    if (level) core->level_changed(g_variant_get_uint32(level.get()));
  }

  // Reads the manager's available level and reports whether location is switched off.
  void read_level() { get_available_level(&Core::on_level_read); }

  // Asks GeoClue's manager for its AvailableAccuracyLevel; `on_reply` hears the Get's "(v)".
  void get_available_level(GAsyncReadyCallback on_reply) {
    g_dbus_connection_call(bus.get(),
                           GEOCLUE_NAME,
                           MANAGER_PATH,
                           "org.freedesktop.DBus.Properties",
                           "Get",
                           g_variant_new("(ss)", MANAGER_INTERFACE, "AvailableAccuracyLevel"),
                           G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE,
                           -1,
                           cancellable.get(),
                           on_reply,
                           weak());
  }

  static void on_level_read(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto core = take(data);
    if (!core || !reply) return;  // a failed read changes nothing; the next attempt reads again
    core->level_changed(level_of(reply.get()));
  }

  // The level in a Get's reply; anything but a number counts as none.
  static guint level_of(GVariant* reply) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    auto level = VariantPtr::adopt(boxed);
    return g_variant_is_of_type(level.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(level.get()) : guint{GCLUE_ACCURACY_LEVEL_NONE};
  }

  // The desktop's location switch moved (or was read). Off: every waiting and new call
  // hears "switched off", and the client is let go; on again: a client is made as soon as
  // somebody wants a position.
  void level_changed(guint level) {
    const bool switched_off = level == GCLUE_ACCURACY_LEVEL_NONE;
    report_services_off(switched_off);
    if (switched_off) {
      if (client && started) gclue_client_call_stop(client.get(), nullptr, nullptr, nullptr);
      drop_client();
      return;
    }
    if (wanted_running && phase == Phase::idle) connect();
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    auto bus = ObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!bus) {
      // No system bus at all: nothing can serve location.
      core->phase = Phase::idle;
      return core->report_services_off(true);
    }
    core->bus = std::move(bus);
    core->watch_service();
    core->make_manager();
  }

  void make_manager() {
    // The properties are read once GeoClue has been started by the first call; a proxy
    // made before that would cache nothing.
    gclue_manager_proxy_new(
        bus.get(), G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, GEOCLUE_NAME, MANAGER_PATH, cancellable.get(), &Core::on_manager, weak());
  }

  static void on_manager(GObject*, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    auto manager = ObjectPtr<GClueManager>::adopt(gclue_manager_proxy_new_finish(result, error.out()));
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!manager) return core->give_up(error.get());
    core->manager = std::move(manager);
    // GetClient: one client per connection, so the process has exactly one.
    gclue_manager_call_get_client(core->manager.get(), core->cancellable.get(), &Core::on_client_path, core->weak());
  }

  static void on_client_path(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    char* raw_path = nullptr;
    const gboolean got = gclue_manager_call_get_client_finish(GCLUE_MANAGER(source), &raw_path, result, error.out());
    CharPtr path(raw_path);
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!got) return core->give_up(error.get());
    core->client_path = to_string(path.get());
    // Read the switch now that GeoClue runs.
    core->get_available_level(&Core::on_available_accuracy);
  }

  std::string client_path;

  static void on_available_accuracy(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!reply) return core->give_up(error.get());
    // Read on every attempt: the switch may have moved since the last one.
    const bool switched_off = level_of(reply.get()) == GCLUE_ACCURACY_LEVEL_NONE;
    core->report_services_off(switched_off);
    if (switched_off) {
      core->drop_client();
      return;
    }
    gclue_client_proxy_new(core->bus.get(),
                           G_DBUS_PROXY_FLAGS_NONE,
                           GEOCLUE_NAME,
                           core->client_path.c_str(),
                           core->cancellable.get(),
                           &Core::on_client,
                           core->weak());
  }

  static void on_client(GObject*, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    auto client = ObjectPtr<GClueClient>::adopt(gclue_client_proxy_new_finish(result, error.out()));
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (!client) return core->give_up(error.get());
    core->client = std::move(client);
    // GeoClue's agent and configuration decide by this id, which is the desktop file's.
    gclue_client_set_desktop_id(core->client.get(), core->desktop_id.c_str());
    core->location_updated = connect_signal(core->client.get(), "location-updated", &Core::on_location_updated, core.get());
    core->phase = Phase::ready;
    core->apply();
  }

  // Brings GeoClue to what the broker last asked for.
  void apply() {
    if (phase != Phase::ready) return;
    if (!wanted_running) {
      if (!started) return;
      started = false;
      gclue_client_call_stop(client.get(), cancellable.get(), &Core::on_stopped, weak());
      return;
    }
    const guint level = wanted_accuracy == host::LocationAccuracy::exact ? GCLUE_ACCURACY_LEVEL_EXACT : GCLUE_ACCURACY_LEVEL_STREET;
    if (started && level != started_level) {
      // GeoClue takes a client's level when it starts, so a new level needs a new start;
      // the Stop's reply brings the client back here to start again.
      started = false;
      gclue_client_call_stop(client.get(), cancellable.get(), &Core::on_stopped, weak());
      return;
    }
    if (started || start_in_flight) return;
    // The property is written with an asynchronous Set; it reaches GeoClue before the Start
    // that follows, since one connection keeps its messages in order.
    if (gclue_client_get_requested_accuracy_level(client.get()) != level) gclue_client_set_requested_accuracy_level(client.get(), level);
    start_in_flight = true;
    starting_level = level;
    gclue_client_call_start(client.get(), cancellable.get(), &Core::on_started, weak());
  }

  static void on_started(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    const gboolean ok = gclue_client_call_start_finish(GCLUE_CLIENT(source), result, error.out());
    auto core = take(data);
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    core->start_in_flight = false;
    if (!ok) {
      if (means_refused(error.get())) return core->report_authorization(host::LOCATION_DENIED);
      // GeoClue left the bus: the next start connects again.
      if (means_no_service(error.get())) return core->give_up(error.get());
      return core->report_failure(error_text(error.get()));
    }
    core->started = true;
    core->started_level = core->starting_level;
    core->report_authorization(host::LOCATION_AUTHORISED_WHEN_IN_USE);
    // A stop that came while the start was on its way.
    core->apply();
  }

  static void on_stopped(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorSlot error;
    (void)gclue_client_call_stop_finish(GCLUE_CLIENT(source), result, error.out());
    auto core = take(data);
    if (!core) return;
    // A start that came while the stop was on its way.
    core->apply();
  }

  static void on_location_updated(GClueClient*, const char*, const char* new_path, gpointer self) {
    auto* core = static_cast<Core*>(self);
    if (!new_path || !g_variant_is_object_path(new_path) || g_strcmp0(new_path, "/") == 0) return;
    const std::uint64_t number = ++core->latest_location;
    auto* request = new std::pair<std::weak_ptr<Core>, std::uint64_t>(core->weak_from_this(), number);
    gclue_location_proxy_new(
        core->bus.get(), G_DBUS_PROXY_FLAGS_NONE, GEOCLUE_NAME, new_path, core->cancellable.get(), &Core::on_location, request);
  }

  static void on_location(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::pair<std::weak_ptr<Core>, std::uint64_t>> request(
        static_cast<std::pair<std::weak_ptr<Core>, std::uint64_t>*>(data));
    ErrorSlot error;
    auto location = ObjectPtr<GClueLocation>::adopt(gclue_location_proxy_new_finish(result, error.out()));
    auto core = request->first.lock();
    if (!core || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    if (request->second != core->latest_location) return;  // a newer one is on its way
    if (!location) return core->report_failure(error_text(error.get()));
    host::LocationSample sample;
    sample.latitude = gclue_location_get_latitude(location.get());
    sample.longitude = gclue_location_get_longitude(location.get());
    sample.accuracy_m = gclue_location_get_accuracy(location.get());
    sample.altitude_m = known_altitude(gclue_location_get_altitude(location.get()));
    // GeoClue gives no vertical accuracy.
    sample.speed_mps = known_not_negative(gclue_location_get_speed(location.get()));
    sample.heading_deg = known_not_negative(gclue_location_get_heading(location.get()));
    GVariant* timestamp = gclue_location_get_timestamp(location.get());
    if (!timestamp || !g_variant_is_of_type(timestamp, G_VARIANT_TYPE("(tt)"))) {
      // A location without its time cannot be judged for freshness.
      return;
    }
    guint64 seconds = 0;
    guint64 microseconds = 0;
    g_variant_get(timestamp, "(tt)", &seconds, &microseconds);
    sample.timestamp_ms = static_cast<double>(seconds) * 1000.0 + static_cast<double>(microseconds) / 1000.0;
    if (core->listener) core->listener->sample(sample);
  }
};

GeoClueLocation::GeoClueLocation(std::string desktop_id) : core_(std::make_shared<Core>()) {
  core_->desktop_id = std::move(desktop_id);
}

GeoClueLocation::~GeoClueLocation() = default;

void GeoClueLocation::start(host::LocationAccuracy accuracy, std::shared_ptr<host::LocationListener> listener) {
  core_->listener = std::move(listener);
  core_->wanted_accuracy = accuracy;
  core_->wanted_running = true;
  if (core_->phase == Core::Phase::idle) return core_->connect();
  core_->apply();
}

void GeoClueLocation::stop() {
  core_->wanted_running = false;
  core_->apply();
}

}  // namespace noxa::platform

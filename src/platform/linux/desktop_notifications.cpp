#include "platform/linux/desktop_notifications.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace noxa::platform {
namespace {

constexpr const char* SERVICE_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVICE_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVICE_INTERFACE = "org.freedesktop.Notifications";

// The urgency hint's value that keeps a notification on screen until the user answers it.
constexpr guchar CRITICAL_URGENCY = 2;

}  // namespace

// Everything here lives on the UI thread. Replies and signals reach it through a weak
// reference, so a reply that arrives after the service was shut down does nothing.
struct LinuxNotifications::State : std::enable_shared_from_this<State> {
  enum class Binding { not_asked, asking, done };

  // One notification the shell sent and has not let go of.
  struct Shown {
    std::optional<guint32> id;                         // the server's number, once Notify answered
    std::function<void(host::NotificationEnd)> ended;  // empty once withdrawn
    bool withdrawn = false;                            // close it as soon as its number is known
  };

  ObjectPtr<GDBusConnection> bus;
  Binding binding = Binding::not_asked;
  // What the server that owns the name now can show; nothing while it is not known (no
  // server, or the answer is still on its way), and then the page's text is escaped as if
  // the server read markup and no action is offered.
  std::optional<std::set<std::string>> capabilities;
  std::string capabilities_owner;  // the name owner they were asked of
  std::uint64_t learning_round = 0;
  bool learning = false;
  // Sends waiting for the binding or the capabilities, by key.
  struct Held {
    host::NotificationKey key;
    host::NotificationContent content;
    std::function<void(host::NotificationEnd)> ended;  // empty once forgotten
  };
  std::vector<Held> held;
  std::map<host::NotificationKey, Shown> shown;
  std::map<guint32, host::NotificationKey> key_of_id;
  guint action_subscription = 0;
  guint closed_subscription = 0;
  guint name_watch = 0;
  SignalConnection bus_closed;
  bool listening = false;
  bool server_present = false;
  bool shut = false;

  ~State() { stop_listening(); }

  // A weak reference for a GLib callback's user data, freed by its destroy notifier.
  gpointer weak_data() { return new std::weak_ptr<State>(weak_from_this()); }
  static void free_weak_data(gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }
  static std::shared_ptr<State> from(gpointer data) { return static_cast<std::weak_ptr<State>*>(data)->lock(); }

  void start_listening() {
    if (listening || !bus) return;
    listening = true;
    // The sender is the bus name's owner: no other client of the bus can forge a click.
    action_subscription = g_dbus_connection_signal_subscribe(bus.get(),
                                                             SERVICE_NAME,
                                                             SERVICE_INTERFACE,
                                                             "ActionInvoked",
                                                             SERVICE_PATH,
                                                             nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &State::on_action_invoked,
                                                             weak_data(),
                                                             &State::free_weak_data);
    closed_subscription = g_dbus_connection_signal_subscribe(bus.get(),
                                                             SERVICE_NAME,
                                                             SERVICE_INTERFACE,
                                                             "NotificationClosed",
                                                             SERVICE_PATH,
                                                             nullptr,
                                                             G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &State::on_notification_closed,
                                                             weak_data(),
                                                             &State::free_weak_data);
    name_watch = g_bus_watch_name_on_connection(bus.get(),
                                                SERVICE_NAME,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &State::on_name_appeared,
                                                &State::on_name_vanished,
                                                weak_data(),
                                                &State::free_weak_data);
    bus_closed = connect_signal(bus.get(), "closed", &State::on_bus_closed, this);
  }

  void stop_listening() {
    if (!listening) return;
    listening = false;
    bus_closed = SignalConnection();
    if (action_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), action_subscription);
    if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), closed_subscription);
    if (name_watch) g_bus_unwatch_name(name_watch);
    action_subscription = closed_subscription = name_watch = 0;
  }

  // Asks the server to take a notification off the desktop. Nothing waits for the answer.
  void close_on_server(guint32 id) {
    if (!bus) return;
    g_dbus_connection_call(bus.get(),
                           SERVICE_NAME,
                           SERVICE_PATH,
                           SERVICE_INTERFACE,
                           "CloseNotification",
                           g_variant_new("(u)", id),
                           nullptr,
                           G_DBUS_CALL_FLAGS_NONE,
                           -1,
                           nullptr,
                           nullptr,
                           nullptr);
  }

  // Ends the wait of the server's notification `id`, at most once.
  void end(guint32 id, host::NotificationEnd ending) {
    const auto key = key_of_id.find(id);
    if (key == key_of_id.end()) return;
    const auto found = shown.find(key->second);
    key_of_id.erase(key);
    if (found == shown.end()) return;
    auto ended = std::move(found->second.ended);
    shown.erase(found);
    if (ended) ended(std::move(ending));
  }

  void fail_everything(const std::string& reason) {
    auto ending = std::exchange(shown, {});
    key_of_id.clear();
    for (auto& [key, each] : ending) {
      if (each.ended) each.ended(host::NotificationEnd{std::nullopt, reason});
    }
  }

  void withdraw(host::NotificationKey key) {
    // A send still held back is dropped: the notification never reaches the server.
    std::erase_if(held, [key](const Held& each) { return each.key == key; });
    const auto found = shown.find(key);
    if (found == shown.end()) return;
    found->second.ended = nullptr;
    if (!found->second.id) {
      // Notify has not answered yet: its answer closes it.
      found->second.withdrawn = true;
      return;
    }
    close_on_server(*found->second.id);
    key_of_id.erase(*found->second.id);
    shown.erase(found);
  }

  void forget(host::NotificationKey key) {
    // A send still held back goes out all the same, since the page was told it was
    // delivered; only nobody waits for it.
    for (auto& each : held) {
      if (each.key == key) each.ended = nullptr;
    }
    const auto found = shown.find(key);
    if (found == shown.end()) return;
    if (found->second.id) key_of_id.erase(*found->second.id);
    shown.erase(found);
  }

  static void on_action_invoked(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
    auto state = from(data);
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    const std::string_view action = key;
    std::optional<host::NotificationResponse> response;
    if (action == "default") response = host::NotificationResponse::clicked;
    if (action == "accept") response = host::NotificationResponse::accepted;
    if (action == "decline") response = host::NotificationResponse::declined;
    if (!state->key_of_id.contains(id)) return;
    // An answered notification is done: it leaves the desktop, also where the server would
    // keep it (a server closes it itself after an action; the later signal finds nothing).
    state->close_on_server(id);
    state->end(id, host::NotificationEnd{response, std::nullopt});
  }

  static void on_notification_closed(
      GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
    auto state = from(data);
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Expired, dismissed or closed: the user gave no answer.
    state->end(id, host::NotificationEnd{});
  }

  static void on_name_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto state = from(data);
    if (!state) return;
    state->server_present = true;
    // A server that starts after the shell, or starts again, may show other things than the
    // one the shell asked before: its capabilities are learned again.
    if (state->binding == Binding::not_asked || to_string(owner) == state->capabilities_owner) return;
    state->capabilities_owner = to_string(owner);
    state->learn_capabilities();
  }

  static void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
    auto state = from(data);
    // Only a server that was there can leave: the watch's first answer, before a server
    // that the bus starts on demand has come up, ends nothing.
    if (!state || !std::exchange(state->server_present, false)) return;
    state->capabilities.reset();
    state->capabilities_owner.clear();
    state->fail_everything("the notification server left the session bus");
  }

  static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
    auto& state = *static_cast<State*>(self);
    state.capabilities.reset();
    state.fail_everything("the session bus closed");
  }

  // Asks the server what it can show. Sends wait for the answer; only the newest question's
  // answer counts, so a server that left while it was being asked teaches nothing.
  void learn_capabilities() {
    if (!bus) return;
    const std::uint64_t round = ++learning_round;
    learning = true;
    capabilities.reset();
    struct Learning {
      std::weak_ptr<State> state;
      std::uint64_t round;
    };
    g_dbus_connection_call(
        bus.get(),
        SERVICE_NAME,
        SERVICE_PATH,
        SERVICE_INTERFACE,
        "GetCapabilities",
        nullptr,
        G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE,
        -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Learning> asked(static_cast<Learning*>(data));
          ErrorSlot error;
          auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          auto state = asked->state.lock();
          if (!state || state->shut || asked->round != state->learning_round) return;
          state->learning = false;
          if (reply) {
            std::set<std::string> names;
            GVariantIter* iterator = nullptr;
            g_variant_get(reply.get(), "(as)", &iterator);
            const char* name = nullptr;
            while (g_variant_iter_next(iterator, "&s", &name)) names.insert(name);
            g_variant_iter_free(iterator);
            state->capabilities = std::move(names);
          }
          state->release_held();
        },
        new Learning{weak_from_this(), round});
  }

  void bind(std::function<void(Status)> done) {
    if (!bus) {
      binding = Binding::done;
      release_held();
      done(failure("no D-Bus session bus"));
      return;
    }
    binding = Binding::asking;
    start_listening();
    learn_capabilities();
    // The server's information answers whether anybody serves notifications at all (and
    // starts a server that the bus starts on demand).
    struct Asking {
      std::weak_ptr<State> state;
      std::function<void(Status)> done;
    };
    g_dbus_connection_call(
        bus.get(),
        SERVICE_NAME,
        SERVICE_PATH,
        SERVICE_INTERFACE,
        "GetServerInformation",
        nullptr,
        G_VARIANT_TYPE("(ssss)"),
        G_DBUS_CALL_FLAGS_NONE,
        -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
          ErrorSlot error;
          auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          if (auto state = asking->state.lock()) {
            state->binding = Binding::done;
            state->release_held();
          }
          asking->done(reply ? Status() : Status(failure(error.message())));
        },
        new Asking{weak_from_this(), std::move(done)});
  }

  // Sends what waited, once the binding has its answer and no capabilities are on their way.
  void release_held() {
    if (binding == Binding::asking || learning) return;
    for (auto& each : std::exchange(held, {})) send(each.key, std::move(each.content), std::move(each.ended));
  }

  void send(host::NotificationKey key, host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) {
    if (binding == Binding::asking || learning) {
      held.push_back(Held{key, std::move(content), std::move(ended)});
      return;
    }
    if (!bus) {
      if (ended) ended(host::NotificationEnd{std::nullopt, "no D-Bus session bus"});
      return;
    }
    start_listening();
    // A forgotten one (no `ended`) is sent and never waited for: its answer finds nothing.
    if (ended) shown[key] = Shown{std::nullopt, std::move(ended), false};
    struct Sending {
      std::weak_ptr<State> state;
      host::NotificationKey key;
    };
    auto parameters = LinuxNotifications::notify_parameters(content, capabilities);
    g_dbus_connection_call(
        bus.get(),
        SERVICE_NAME,
        SERVICE_PATH,
        SERVICE_INTERFACE,
        "Notify",
        parameters.get(),
        G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE,
        -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
          ErrorSlot error;
          auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          auto state = sending->state.lock();
          if (!state || state->shut) return;  // the wait is dropped with the service
          // Forgotten meanwhile (or ended with every other wait): nobody waits for it.
          const auto found = state->shown.find(sending->key);
          if (found == state->shown.end()) return;
          if (!reply) {
            auto failed = std::move(found->second.ended);
            state->shown.erase(found);
            if (failed) failed(host::NotificationEnd{std::nullopt, error.message()});
            return;
          }
          guint32 id = 0;
          g_variant_get(reply.get(), "(u)", &id);
          if (found->second.withdrawn) {
            state->close_on_server(id);
            state->shown.erase(found);
            return;
          }
          found->second.id = id;
          state->key_of_id[id] = sending->key;
        },
        new Sending{weak_from_this(), key});
  }
};

LinuxNotifications::LinuxNotifications(std::function<GDBusConnection*()> bus, std::function<Status(std::function<void()>)> post_to_ui)
    : post_to_ui_(std::move(post_to_ui)), state_(std::make_shared<State>()) {
  // The bus is looked up on the UI thread at the first use, not here: building the
  // application must not wait for the bus.
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), bus = std::move(bus)] {
    if (auto live = state.lock()) live->bus = ObjectPtr<GDBusConnection>::add_reference(bus());
  });
}

LinuxNotifications::~LinuxNotifications() = default;

void LinuxNotifications::bind(std::string, std::function<void(Status)> done) {
  // A loop that has ended drops the request and with it `done`.
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), done = std::move(done)]() mutable {
    if (auto live = state.lock(); live && !live->shut) live->bind(std::move(done));
  });
}

void LinuxNotifications::send(host::NotificationKey key,
                              host::NotificationContent content,
                              std::function<void(host::NotificationEnd)> ended) {
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), key, content = std::move(content), ended = std::move(ended)]() mutable {
    if (auto live = state.lock(); live && !live->shut) live->send(key, std::move(content), std::move(ended));
  });
}

void LinuxNotifications::withdraw(host::NotificationKey key) {
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), key] {
    if (auto live = state.lock(); live && !live->shut) live->withdraw(key);
  });
}

void LinuxNotifications::forget(host::NotificationKey key) {
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), key] {
    if (auto live = state.lock(); live && !live->shut) live->forget(key);
  });
}

void LinuxNotifications::shut_down() {
  state_->shut = true;
  state_->stop_listening();
  state_->shown.clear();
  state_->key_of_id.clear();
  state_->held.clear();
}

VariantPtr LinuxNotifications::notify_parameters(const host::NotificationContent& content,
                                                 const std::optional<std::set<std::string>>& capabilities) {
  // Not known: escaped as if the server read markup, which is safe either way, and no action
  // that a server might show as a button that does nothing.
  const bool reads_markup = !capabilities || capabilities->contains("body-markup");
  const bool draws_actions = capabilities && capabilities->contains("actions");
  // The page's texts are shown as text: where the server reads markup, every character that
  // could open a tag or an entity is escaped, so no link, image or formatting of a page's
  // choosing reaches it.
  const auto as_body_text = [reads_markup](const std::string& text) {
    return reads_markup ? take_string(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()))) : text;
  };
  std::string body = content.subtitle ? as_body_text(*content.subtitle) + "\n" : std::string();
  body += as_body_text(content.body);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (draws_actions) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    if (content.buttons) {
      g_variant_builder_add(&actions, "s", "accept");
      g_variant_builder_add(&actions, "s", content.buttons->accept_label.c_str());
      g_variant_builder_add(&actions, "s", "decline");
      g_variant_builder_add(&actions, "s", content.buttons->decline_label.c_str());
    }
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(content.application_identifier.c_str()));
  if (content.silent) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  }
  // A call waits on screen until it is answered.
  if (content.buttons) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(CRITICAL_URGENCY));
  return VariantPtr::add_reference(g_variant_new(
      "(susssasa{sv}i)", content.application_name.c_str(), 0u, "", content.title.c_str(), body.c_str(), &actions, &hints, -1));
}

}  // namespace noxa::platform

#include "platform/linux/desktop_notifications.hpp"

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

  ObjectPtr<GDBusConnection> bus;
  Binding binding = Binding::not_asked;
  std::set<std::string> capabilities;
  std::vector<std::function<void()>> waiting_for_binding;
  std::map<guint32, std::function<void(host::NotificationEnd)>> waiting;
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

  // Ends one wait, at most once.
  void end(guint32 id, host::NotificationEnd ending) {
    const auto found = waiting.find(id);
    if (found == waiting.end()) return;
    auto ended = std::move(found->second);
    waiting.erase(found);
    ended(std::move(ending));
  }

  void fail_everything(const std::string& reason) {
    auto ending = std::exchange(waiting, {});
    for (auto& [id, ended] : ending) ended(host::NotificationEnd{std::nullopt, reason});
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
    // The server closes the notification after an action; that later signal finds nothing.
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

  static void on_name_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    if (auto state = from(data)) state->server_present = true;
  }

  static void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
    auto state = from(data);
    // Only a server that was there can leave: the watch's first answer, before a server
    // that the bus starts on demand has come up, ends nothing.
    if (!state || !std::exchange(state->server_present, false)) return;
    state->fail_everything("the notification server left the session bus");
  }

  static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
    auto& state = *static_cast<State*>(self);
    state.fail_everything("the session bus closed");
  }

  void bind(std::function<void(Status)> done) {
    if (!bus) {
      finish_binding();
      done(failure("no D-Bus session bus"));
      return;
    }
    binding = Binding::asking;
    start_listening();
    struct Asking {
      std::weak_ptr<State> state;
      std::function<void(Status)> done;
      std::optional<std::string> failure_text;
      int answers_left = 2;
    };
    auto asking = std::make_shared<Asking>(Asking{weak_from_this(), std::move(done), std::nullopt, 2});
    const auto answered = [](const std::shared_ptr<Asking>& call_of) {
      if (--call_of->answers_left > 0) return;
      if (auto state = call_of->state.lock()) state->finish_binding();
      call_of->done(call_of->failure_text ? Status(failure(*call_of->failure_text)) : Status());
    };
    struct Call {
      std::shared_ptr<Asking> asking;
      void (*answered)(const std::shared_ptr<Asking>&);
      bool asks_capabilities;
    };
    for (const bool asks_capabilities : {false, true}) {
      g_dbus_connection_call(
          bus.get(),
          SERVICE_NAME,
          SERVICE_PATH,
          SERVICE_INTERFACE,
          asks_capabilities ? "GetCapabilities" : "GetServerInformation",
          nullptr,
          asks_capabilities ? G_VARIANT_TYPE("(as)") : G_VARIANT_TYPE("(ssss)"),
          G_DBUS_CALL_FLAGS_NONE,
          -1,
          nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            ErrorSlot error;
            auto reply = VariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            if (!reply) {
              if (!call->asking->failure_text) call->asking->failure_text = error.message();
            } else if (call->asks_capabilities) {
              if (auto state = call->asking->state.lock()) {
                GVariantIter* names = nullptr;
                g_variant_get(reply.get(), "(as)", &names);
                const char* name = nullptr;
                while (g_variant_iter_next(names, "&s", &name)) state->capabilities.insert(name);
                g_variant_iter_free(names);
              }
            }
            call->answered(call->asking);
          },
          new Call{asking, answered, asks_capabilities});
    }
  }

  void finish_binding() {
    binding = Binding::done;
    for (auto& send : std::exchange(waiting_for_binding, {})) send();
  }

  void send(host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) {
    if (binding == Binding::asking) {
      waiting_for_binding.push_back(
          [this, content = std::move(content), ended = std::move(ended)]() mutable { send(std::move(content), std::move(ended)); });
      return;
    }
    if (!bus) {
      ended(host::NotificationEnd{std::nullopt, "no D-Bus session bus"});
      return;
    }
    start_listening();
    struct Sending {
      std::weak_ptr<State> state;
      std::function<void(host::NotificationEnd)> ended;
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
          if (!reply) {
            sending->ended(host::NotificationEnd{std::nullopt, error.message()});
            return;
          }
          auto state = sending->state.lock();
          if (!state || state->shut) return;  // the wait is dropped with the service
          guint32 id = 0;
          g_variant_get(reply.get(), "(u)", &id);
          state->waiting[id] = std::move(sending->ended);
        },
        new Sending{weak_from_this(), std::move(ended)});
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

void LinuxNotifications::send(host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) {
  (void)post_to_ui_([state = std::weak_ptr<State>(state_), content = std::move(content), ended = std::move(ended)]() mutable {
    if (auto live = state.lock(); live && !live->shut) live->send(std::move(content), std::move(ended));
  });
}

void LinuxNotifications::shut_down() {
  state_->shut = true;
  state_->stop_listening();
  state_->waiting.clear();
  state_->waiting_for_binding.clear();
}

VariantPtr LinuxNotifications::notify_parameters(const host::NotificationContent& content, const std::set<std::string>& capabilities) {
  const bool reads_markup = capabilities.contains("body-markup");
  const bool draws_actions = capabilities.contains("actions");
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

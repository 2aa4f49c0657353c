#pragma once

// An in-memory stand-in for the desktop host, for unit tests of the shell's logic. The
// real host needs a display; this one keeps windows by label, records what the logic asked
// of them, answers from a script the test writes, and emulates the UI thread either as a
// queue the test drains or as a real thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/application.hpp"
#include "host/window.hpp"

namespace noxa::testing {

class FakeApplication;

// A window as the test scripts it. host::Window carries each call to the fake's UI thread
// and answers "the window is gone" once the window is closed; the hooks below record the
// call and answer from the script.
class FakeWindow final : public host::Window {
 public:
  // The window's operations by name, for scripting failures and reading the record.
  enum class Operation {
    show,
    show_without_focus,
    hide,
    focus,
    unminimise,
    close,
    is_visible,
    is_minimised,
    is_focused,
    set_always_on_top,
    set_visible_on_all_workspaces,
    stay_above,
    request_user_attention,
    theme,
    set_background_colour,
    set_webview_background_colour,
    evaluate_script,
    current_address,
    navigate,
    replace_initialisation_scripts,
  };

  FakeWindow(std::weak_ptr<host::Application> application, std::string label, std::string address);

  // Scripting.
  void fail(Operation operation, std::string text);  // every later call of it answers this error
  void succeed(Operation operation);                 // undoes `fail`
  void set_address(std::string address);
  void set_flags(bool visible, bool minimised, bool focused);
  void set_theme(host::Theme theme);
  // The window goes away: every later operation answers "the window is gone".
  void mark_closed();
  // Delivers a window event to the listeners, on the calling thread; answers prevent_default
  // when any of them did, as the host reads it.
  host::EventVerdict emit(const host::WindowEvent& event);

  // The record.
  std::vector<Operation> operations() const;
  std::vector<std::string> evaluated_scripts() const;
  std::vector<std::string> navigations() const;
  // The colours set_background_colour and set_webview_background_colour were asked for and
  // took (a scripted failure records nothing here).
  std::vector<std::optional<host::Colour>> window_backgrounds() const;
  std::vector<std::optional<host::Colour>> webview_backgrounds() const;
  bool is_closed() const;
  // Whether the window is shown as the fake keeps it (show, hide and set_flags change it).
  bool is_shown() const;
  // The initialisation scripts replace_initialisation_scripts was last given (none: never).
  std::optional<std::vector<std::string>> replaced_scripts() const;
  bool always_on_top() const;
  // The labels stay_above was asked for, in order.
  std::vector<std::string> stayed_above() const;
  // How many event listeners were registered when the operation was first called (none
  // when it never was): tells whether a window was prepared before it was shown.
  std::optional<std::size_t> listeners_at_first(Operation operation) const;

 protected:
  bool is_open() const override;
  Status show_on_ui() override;
  Status show_without_focus_on_ui() override;
  Status hide_on_ui() override;
  Status focus_on_ui() override;
  Status unminimise_on_ui() override;
  Status close_on_ui() override;
  Result<bool> is_visible_on_ui() override;
  Result<bool> is_minimised_on_ui() override;
  Result<bool> is_focused_on_ui() override;
  Status set_always_on_top_on_ui(bool on) override;
  Status set_visible_on_all_workspaces_on_ui(bool on) override;
  Status stay_above_on_ui(const std::string& label) override;
  Status request_user_attention_on_ui(host::AttentionKind kind) override;
  Result<host::Theme> theme_on_ui() override;
  Status set_background_colour_on_ui(std::optional<host::Colour> colour) override;
  Status set_webview_background_colour_on_ui(std::optional<host::Colour> colour) override;
  Status evaluate_script_on_ui(const std::string& script) override;
  // Records an evaluate_script; runs `accepts` on the window's address (its "committed"
  // document) and keeps the script only when it is admitted.
  Result<bool> evaluate_script_in_on_ui(const std::string& script, const std::function<bool(std::string_view)>& accepts) override;
  Result<std::string> current_address_on_ui() override;
  Status navigate_on_ui(const std::string& address) override;
  Status replace_initialisation_scripts_on_ui(const std::vector<std::string>& scripts) override;
  std::uint64_t add_listener_on_ui(host::WindowEventListener listener) override;
  void remove_listener_on_ui(std::uint64_t key) override;

 private:
  // Records the call, then answers the scripted failure, if any, or runs `change` under
  // the window's lock.
  Status record(Operation operation, const std::function<void()>& change = {});
  template <typename Value>
  Result<Value> read(Operation operation, const Value& value);

  mutable std::mutex mutex_;
  std::string address_;
  bool visible_ = false, minimised_ = false, focused_ = false, on_top_ = false, closed_ = false;
  host::Theme theme_ = host::Theme::light;
  std::map<Operation, std::string> failures_;
  std::vector<Operation> operations_;
  std::vector<std::size_t> listeners_at_operation_;  // beside operations_
  std::vector<std::string> scripts_;
  std::vector<std::string> navigations_;
  std::vector<std::string> stayed_above_;
  std::optional<std::vector<std::string>> replaced_scripts_;
  std::vector<std::optional<host::Colour>> window_backgrounds_;
  std::vector<std::optional<host::Colour>> webview_backgrounds_;
  std::uint64_t next_listener_ = 0;
  std::map<std::uint64_t, host::WindowEventListener> listeners_;
};

// The desktop's notification service, as the test drives it: it records what was bound,
// sent, withdrawn and forgotten, and ends each notification's wait when the test says so.
// Notifications are named by the order they were sent in (0, 1, ...).
class FakeNotifications final : public host::DesktopNotifications {
 public:
  void fail_binding(std::string text);
  std::vector<std::string> bindings() const;
  std::vector<host::NotificationContent> sent() const;
  // How many notifications are still waiting for the test to end them.
  std::size_t waiting() const;
  // Ends the wait of the index-th notification sent; false when it has ended already.
  bool end(std::size_t index, host::NotificationEnd end);
  // Drops every waiting notification's callback without calling it (the host went away).
  void drop_all();
  // Delivers an answer for a notification the shell has let go of (withdrawn or
  // forgotten), as a desktop's answer that crossed the shell's word on its way does; false
  // when the shell never let go of it, or the late answer was delivered already.
  bool answer_late(std::size_t index, host::NotificationEnd end);
  // The notifications withdrawn (taken off the desktop) and forgotten (left where they
  // are), in the order it was asked; a withdrawal of one that had ended counts too.
  std::vector<std::size_t> withdrawn() const;
  std::vector<std::size_t> forgotten() const;
  // Runs once, inside the next send, after it is recorded: what another thread does while
  // a notification is on its way to the desktop. It runs where send was called, so it must
  // not post a notification itself.
  void during_next_send(std::function<void()> action);

  void bind(std::string application_identifier, std::function<void(Status)> done) override;
  void send(host::NotificationKey key, host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) override;
  void withdraw(host::NotificationKey key) override;
  void forget(host::NotificationKey key) override;

 private:
  std::optional<std::size_t> index_of(host::NotificationKey key) const;  // under mutex_

  mutable std::mutex mutex_;
  std::optional<std::string> binding_failure_;
  std::vector<std::string> bindings_;
  std::vector<host::NotificationContent> sent_;
  std::map<host::NotificationKey, std::size_t> index_of_key_;
  std::map<std::size_t, std::function<void(host::NotificationEnd)>> waiting_;
  std::map<std::size_t, std::function<void(host::NotificationEnd)>> let_go_;
  std::vector<std::size_t> withdrawn_;
  std::vector<std::size_t> forgotten_;
  std::function<void()> during_next_send_;
};

// The desktop's location service, as the test drives it: it records starts and stops, and
// reports to the broker's listener on the calling thread when the test says so.
class FakeLocation final : public host::LocationProvider {
 public:
  std::vector<host::LocationAccuracy> starts() const;
  std::size_t stops() const;
  bool has_listener() const;
  // Reports through the listener the last start handed over; false when there is none yet.
  bool report_sample(const host::LocationSample& sample);
  bool report_failure(std::string text);
  bool report_authorization(std::int32_t status);
  bool report_services_off(bool off);
  // Runs on every start, after it is recorded (for example to grant at once).
  void on_start(std::function<void(FakeLocation&)> hook);

  void start(host::LocationAccuracy accuracy, std::shared_ptr<host::LocationListener> listener) override;
  void stop() override;

 private:
  std::shared_ptr<host::LocationListener> listener() const;

  mutable std::mutex mutex_;
  std::vector<host::LocationAccuracy> starts_;
  std::size_t stops_ = 0;
  std::shared_ptr<host::LocationListener> listener_;
  std::function<void(FakeLocation&)> on_start_;
};

class FakeApplication final : public host::Application {
 public:
  enum class UiThread {
    // Posted tasks wait in a queue until the test calls run_ui_tasks; the thread that
    // built the application counts as the UI thread.
    drained_by_test,
    // A thread of the fake's own runs posted tasks as they come, until the fake dies.
    own_thread,
  };

  explicit FakeApplication(UiThread ui_thread = UiThread::drained_by_test);
  ~FakeApplication() override;
  FakeApplication(const FakeApplication&) = delete;
  FakeApplication& operator=(const FakeApplication&) = delete;

  // Windows.
  std::shared_ptr<FakeWindow> add_window(std::string label, std::string address = "about:blank");
  void remove_window(std::string_view label);
  std::shared_ptr<FakeWindow> window(std::string_view label) const;

  // The UI thread (drained_by_test): runs queued tasks, including any they post, until the
  // queue is empty; answers how many ran. Blocks until at least `at_least` have run.
  std::size_t run_ui_tasks(std::size_t at_least = 0);
  // drained_by_test: runs queued tasks as they come until `done` holds, checking it after
  // each task and at least every few milliseconds; answers false when `limit` passes first.
  [[nodiscard]] bool run_ui_tasks_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  std::size_t queued_ui_tasks() const;
  // Every later post_to_ui fails with this text (the event loop has ended).
  void fail_posts(std::string text);
  // own_thread: waits until every task posted so far has run.
  void wait_until_ui_idle();

  // Scripting and the record of application-wide operations.
  void fail_build(std::string text);  // every later build_window answers this error
  // Every window build_window makes from now on fails this operation with this text.
  void fail_in_built_windows(FakeWindow::Operation operation, std::string text);
  void fail_badge(std::string text);
  void fail_open_with_system(std::string text);
  void set_desktop_theme(Result<host::Theme> theme);
  // Unset, state_directory fails: the test host keeps nothing between runs.
  void set_state_directory(std::filesystem::path folder);
  std::vector<std::optional<std::int64_t>> badges() const;
  std::vector<std::string> opened_with_system() const;
  std::size_t unhide_count() const;
  // How many times find_window was called, whatever the label.
  std::size_t window_lookups() const;
  // Delivers an application event to its listeners, on the calling thread.
  void emit(std::string_view event, std::string_view payload);

  // host::Application
  std::shared_ptr<host::Window> find_window(std::string_view label) override;
  Result<std::shared_ptr<host::Window>> build_window(host::WindowSettings settings) override;
  Status unhide() override;
  Status post_to_ui(std::function<void()> task) override;
  bool on_ui_thread() const override;
  host::StateStore& state() override;
  Result<std::filesystem::path> state_directory() override;
  host::Subscription listen(std::string_view event, std::function<void(std::string_view payload)> listener) override;
  Status open_with_system(std::string_view address) override;
  Result<host::Theme> desktop_theme() override;
  Result<host::DisplayGeometry> primary_display() override;
  Status set_badge(std::optional<std::int64_t> count) override;
  host::DesktopNotifications& notifications() override { return notifications_; }
  FakeNotifications& fake_notifications() { return notifications_; }
  host::LocationProvider& location() override { return location_; }
  FakeLocation& fake_location() { return location_; }

  // The settings of every window built through build_window, in order.
  std::vector<host::WindowSettings> built_windows() const;

 private:
  void ui_loop();

  // Owns nothing (the test owns the fake), but makes weak_from_this answer, so that window
  // handles and tasks can hold the fake weakly as they hold a real application; it is
  // dropped first when the fake ends, so they then find the application gone.
  std::shared_ptr<FakeApplication> self_;
  mutable std::mutex mutex_;
  std::condition_variable ui_changed_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<host::WindowSettings> built_;
  std::deque<std::function<void()>> ui_queue_;
  std::size_t ui_tasks_run_ = 0;
  std::size_t ui_tasks_posted_ = 0;
  bool ui_running_task_ = false;
  std::optional<std::string> post_failure_;
  std::optional<std::string> build_failure_;
  std::map<FakeWindow::Operation, std::string> built_window_failures_;
  std::optional<std::string> badge_failure_;
  std::optional<std::string> open_failure_;
  Result<host::Theme> desktop_theme_ = host::Theme::light;
  std::optional<std::filesystem::path> state_directory_;
  std::vector<std::optional<std::int64_t>> badges_;
  std::vector<std::string> opened_;
  std::size_t unhides_ = 0;
  std::size_t lookups_ = 0;
  std::uint64_t next_listener_ = 0;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(std::string_view)>>> listeners_;
  host::StateStore state_;
  FakeNotifications notifications_;
  FakeLocation location_;
  const UiThread mode_;
  bool stopping_ = false;
  std::thread::id ui_thread_id_;
  std::thread ui_thread_;
};

}  // namespace noxa::testing

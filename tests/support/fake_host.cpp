/*
 * Keeps the host's windows, event loop, notifications and location service in memory, so that
 * tests can script answers and read back what was asked. Window calls go through one recording
 * step that logs the call, then either answers a scripted error or changes the window's state.
 * Posted tasks go into one queue, emptied by the test's thread or by a thread started here. Each
 * object guards its state with its own mutex, which is not recursive, so callbacks and tasks are
 * taken out under the lock and run after it is released. That lets them call back into the same
 * fake.
 */
#include "support/fake_host.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "host/ui_thread.hpp"

namespace noxa::testing {
FakeWindow::FakeWindow(std::weak_ptr<host::Application> application, std::string label, std::string address)
    : host::Window(std::move(application), std::move(label)), address_(std::move(address)) {}

// The error stays until succeed removes it, and a second call for the same operation replaces the
// text. Calls that fail this way are still recorded.
void FakeWindow::fail(Operation operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[operation] = std::move(text);
}

void FakeWindow::succeed(Operation operation) {
  std::lock_guard lock(mutex_);
  failures_.erase(operation);
}

void FakeWindow::set_address(std::string address) {
  std::lock_guard lock(mutex_);
  address_ = std::move(address);
}

// Sets the state directly, without adding to the record, so a test can arrange a window before the
// logic under test touches it.
void FakeWindow::set_flags(bool visible, bool minimised, bool focused) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
  minimised_ = minimised;
  focused_ = focused;
}

void FakeWindow::set_theme(host::Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

void FakeWindow::mark_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

// Listeners are copied under the lock and called without it, so one may add or remove listeners or
// use the window. Changes made during delivery count from the next event: a listener removed by an
// earlier one is still called this time.
host::EventVerdict FakeWindow::emit(const host::WindowEvent& event) {
  std::vector<host::WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    // The map is ordered by key and keys count upwards, so listeners hear the event in the order
    // they were added.
    for (const auto& [identifier, listener] : listeners_) listeners.push_back(listener);
  }
  auto verdict = host::EventVerdict::proceed;
  for (const auto& listener : listeners) {
    // There is no early exit: later listeners still hear the event after one has prevented the
    // default, and a later proceed doesn't undo that verdict.
    if (listener(event) == host::EventVerdict::prevent_default) verdict = host::EventVerdict::prevent_default;
  }
  return verdict;
}

std::vector<FakeWindow::Operation> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<std::string> FakeWindow::evaluated_scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::string> FakeWindow::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

std::vector<std::optional<host::Colour>> FakeWindow::window_backgrounds() const {
  std::lock_guard lock(mutex_);
  return window_backgrounds_;
}

std::vector<std::optional<host::Colour>> FakeWindow::webview_backgrounds() const {
  std::lock_guard lock(mutex_);
  return webview_backgrounds_;
}

bool FakeWindow::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

bool FakeWindow::is_shown() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::optional<std::vector<std::string>> FakeWindow::replaced_scripts() const {
  std::lock_guard lock(mutex_);
  return replaced_scripts_;
}

std::vector<std::string> FakeWindow::stayed_above() const {
  std::lock_guard lock(mutex_);
  return stayed_above_;
}

// Relies on record pushing to both vectors under one lock, so that equal positions describe the
// same call. If navigate is called with no listener and show after one was added, the vectors hold
// navigate, show and 0, 1, so asking about show gives 1.
std::optional<std::size_t> FakeWindow::listeners_at_first(Operation operation) const {
  std::lock_guard lock(mutex_);
  const auto found = std::find(operations_.begin(), operations_.end(), operation);
  if (found == operations_.end()) return std::nullopt;
  return listeners_at_operation_[static_cast<std::size_t>(found - operations_.begin())];
}

// The call is logged before the failure is looked up, so a failed call still shows in operations()
// while its change is skipped. The change runs with mutex_ held, so it must touch members
// directly; calling a locking accessor such as is_closed() from it would deadlock.
Status FakeWindow::record(Operation operation, const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  operations_.push_back(operation);
  listeners_at_operation_.push_back(listeners_.size());
  if (const auto found = failures_.find(operation); found != failures_.end()) return failure(found->second);
  if (change) change();
  return {};
}

template <typename Value>
Result<Value> FakeWindow::read(Operation operation, const Value& value) {
  Value answer{};
  if (auto recorded = record(operation, [&] { answer = value; }); !recorded) return failure(recorded.error());
  return answer;
}

// Goes through the locking accessor, so it must not be called while mutex_ is held.
bool FakeWindow::is_open() const {
  return !is_closed();
}

Status FakeWindow::show_on_ui() {
  return record(Operation::show, [this] { visible_ = true; });
}

// Leaves the same state as show_on_ui, which doesn't set the focus flag either. A test tells the
// two apart by the recorded operation.
Status FakeWindow::show_without_focus_on_ui() {
  return record(Operation::show_without_focus, [this] { visible_ = true; });
}

Status FakeWindow::hide_on_ui() {
  // A hidden window can't keep the focus, so both flags drop together. Showing it again brings
  // back visibility but not focus.
  return record(Operation::hide, [this] {
    visible_ = false;
    focused_ = false;
  });
}

Status FakeWindow::focus_on_ui() {
  return record(Operation::focus, [this] { focused_ = true; });
}

Status FakeWindow::unminimise_on_ui() {
  return record(Operation::unminimise, [this] { minimised_ = false; });
}

Status FakeWindow::close_on_ui() {
  // Just the flag changes here: the window stays in the application's table, where find_window
  // passes over it and build_window may reuse its label.
  return record(Operation::close, [this] { closed_ = true; });
}

Result<bool> FakeWindow::is_visible_on_ui() {
  return read(Operation::is_visible, visible_);
}

Result<bool> FakeWindow::is_minimised_on_ui() {
  return read(Operation::is_minimised, minimised_);
}

Result<bool> FakeWindow::is_focused_on_ui() {
  return read(Operation::is_focused, focused_);
}

Status FakeWindow::set_always_on_top_on_ui(bool on) {
  return record(Operation::set_always_on_top, [this, on] { on_top_ = on; });
}

// The argument isn't kept, so a test can see that the call was made but not which way it was
// switched.
Status FakeWindow::set_visible_on_all_workspaces_on_ui(bool) {
  return record(Operation::set_visible_on_all_workspaces);
}

Status FakeWindow::replace_initialisation_scripts_on_ui(const std::vector<std::string>& scripts) {
  // Capturing the parameter by reference is sound because record runs the change before it returns
  // and never stores it.
  return record(Operation::replace_initialisation_scripts, [this, &scripts] { replaced_scripts_ = scripts; });
}

Status FakeWindow::stay_above_on_ui(const std::string& label) {
  return record(Operation::stay_above, [this, &label] { stayed_above_.push_back(label); });
}

Status FakeWindow::request_user_attention_on_ui(host::AttentionKind) {
  return record(Operation::request_user_attention);
}

Result<host::Theme> FakeWindow::theme_on_ui() {
  return read(Operation::theme, theme_);
}

Status FakeWindow::set_background_colour_on_ui(std::optional<host::Colour> colour) {
  return record(Operation::set_background_colour, [this, colour] { window_backgrounds_.push_back(colour); });
}

Status FakeWindow::set_webview_background_colour_on_ui(std::optional<host::Colour> colour) {
  return record(Operation::set_webview_background_colour, [this, colour] { webview_backgrounds_.push_back(colour); });
}

Status FakeWindow::evaluate_script_on_ui(const std::string& script) {
  return record(Operation::evaluate_script, [this, &script] { scripts_.push_back(script); });
}

// Gives three outcomes: an error when evaluate_script is scripted to fail, false when the address
// is refused, and true once the script is kept. A refused script still leaves an evaluate_script
// entry in operations(), but none in evaluated_scripts().
Result<bool> FakeWindow::evaluate_script_in_on_ui(const std::string& script, const std::function<bool(std::string_view)>& accepts) {
  std::string address;
  if (auto recorded = record(Operation::evaluate_script, [&] { address = address_; }); !recorded) return failure(recorded.error());
  // Runs on a copy of the address with the lock released, so the callback may itself query the
  // window.
  if (!accepts(address)) return false;
  std::lock_guard lock(mutex_);
  scripts_.push_back(script);
  return true;
}

Result<std::string> FakeWindow::current_address_on_ui() {
  return read(Operation::current_address, address_);
}

// The address moves along with the log, so a later current_address answers the new page. A
// scripted failure leaves both as they were.
Status FakeWindow::navigate_on_ui(const std::string& address) {
  return record(Operation::navigate, [this, &address] {
    navigations_.push_back(address);
    address_ = address;
  });
}

// Adding a listener isn't recorded as an operation; its effect shows in the listener counts taken
// by later calls. Keys start at 0 and aren't reused after removal, so an old key can't remove a
// newer listener.
std::uint64_t FakeWindow::add_listener_on_ui(host::WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  const auto key = next_listener_++;
  listeners_.emplace(key, std::move(listener));
  return key;
}

void FakeWindow::remove_listener_on_ui(std::uint64_t key) {
  std::lock_guard lock(mutex_);
  listeners_.erase(key);
}

// The shared pointer's deleter does nothing, because the fake's lifetime belongs to whoever
// created it; a normal deleter would destroy it a second time.
FakeApplication::FakeApplication(UiThread ui_thread) : self_(this, [](FakeApplication*) {}), mode_(ui_thread) {
  if (mode_ == UiThread::drained_by_test) {
    ui_thread_id_ = std::this_thread::get_id();
  } else {
    // The lock is taken before the thread starts, and the wait releases it so that ui_loop can
    // store its id. The constructor returns once that id is set, so on_ui_thread answers correctly
    // from the first call.
    std::unique_lock lock(mutex_);
    ui_thread_ = std::thread([this] { ui_loop(); });
    ui_changed_.wait(lock, [this] { return ui_thread_id_ != std::thread::id(); });
  }
}

FakeApplication::~FakeApplication() {
  self_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ui_changed_.notify_all();
  // With its own thread, tasks already queued are run before the join returns. What can be left
  // over is the queue of a fake drained by the test, which has no thread to join.
  if (ui_thread_.joinable()) ui_thread_.join();
  // Tasks still queued are dropped unrun, as when a real event loop has ended; anything
  // waiting on one of them learns that from its broken promise.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(ui_queue_);
  }
  // Done outside the lock, since destroying a task destroys what it captured, and that may call
  // back into the fake and take mutex_.
  dropped.clear();
  // Then the state goes, as the real host drops it once its loop has ended, while the rest of
  // the fake is still whole for whatever a dropped value waits for.
  state_.clear();
}

void FakeApplication::ui_loop() {
  // Linux limits a thread name to 15 characters plus the terminator, so a longer name here would
  // be refused.
  pthread_setname_np(pthread_self(), "fake-ui");
  std::unique_lock lock(mutex_);
  ui_thread_id_ = std::this_thread::get_id();
  ui_changed_.notify_all();
  for (;;) {
    // Stopping ends the loop just when the queue is empty too, so tasks accepted before the stop
    // still run. From then on post_to_ui refuses new ones, which keeps the loop from going on
    // forever.
    ui_changed_.wait(lock, [this] { return stopping_ || !ui_queue_.empty(); });
    if (ui_queue_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(ui_queue_.front());
    ui_queue_.pop_front();
    ui_running_task_ = true;
    lock.unlock();
    task();
    // Captured values are released before the lock is retaken and before the task counts as run. A
    // thread woken from wait_until_ui_idle can therefore rely on their destructors having
    // finished.
    task = nullptr;
    lock.lock();
    ui_running_task_ = false;
    ++ui_tasks_run_;
    ui_changed_.notify_all();
  }
}

// A window already under this label is replaced in the table without being marked closed, unlike
// build_window, which refuses a label that is still open.
std::shared_ptr<FakeWindow> FakeApplication::add_window(std::string label, std::string address) {
  auto window = std::make_shared<FakeWindow>(weak_from_this(), label, std::move(address));
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = window;
  return window;
}

void FakeApplication::remove_window(std::string_view label) {
  std::shared_ptr<FakeWindow> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    if (found == windows_.end()) return;
    removed = found->second;
    windows_.erase(found);
  }
  // Handles held elsewhere stay valid and now report the window as closed. The local pointer keeps
  // the window alive for this call, made after the table's lock is released.
  removed->mark_closed();
}

std::shared_ptr<FakeWindow> FakeApplication::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

// With at_least 2 and one queued task, it runs that task, finds the queue empty at 1, and blocks
// until another thread posts. If nothing more is posted it never returns, so the count must be one
// the test knows will arrive. Tasks run unlocked, so they may post others, which are run in the
// same call.
std::size_t FakeApplication::run_ui_tasks(std::size_t at_least) {
  std::size_t ran = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (ui_queue_.empty()) {
      if (ran >= at_least) return ran;
      ui_changed_.wait(lock, [this] { return !ui_queue_.empty(); });
      continue;
    }
    auto task = std::move(ui_queue_.front());
    ui_queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ++ran;
    ++ui_tasks_run_;
  }
}

// The queue is emptied before each check of the condition. A limit of 0 still runs what is queued
// and checks at least once. The limit can't interrupt a task, so a slow one may carry the call
// past it.
bool FakeApplication::run_ui_tasks_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_ui_tasks();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // Not every awaited change posts a task, so the condition is checked again every few
    // milliseconds even when nothing was posted.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    ui_changed_.wait_until(lock, until, [this] { return !ui_queue_.empty(); });
    // A task that arrives right at the deadline sends the loop round once more instead of being
    // left behind.
    if (ui_queue_.empty() && std::chrono::steady_clock::now() >= deadline) {
      // The condition may use accessors that lock mutex_, so the lock has to go first. This last
      // check catches a change made during the final wait.
      lock.unlock();
      return done();
    }
  }
}

std::size_t FakeApplication::queued_ui_tasks() const {
  std::lock_guard lock(mutex_);
  return ui_queue_.size();
}

// Tasks already in the queue are unaffected and still run.
void FakeApplication::fail_posts(std::string text) {
  std::lock_guard lock(mutex_);
  post_failure_ = std::move(text);
}

// The target is fixed on entry: with 5 posted and 3 run, it waits for the count to reach 5, and a
// task posted afterwards doesn't raise it. A later task that is running at that moment is waited
// out as well. Calling this from a UI task would block forever, since that task itself counts as
// running.
void FakeApplication::wait_until_ui_idle() {
  std::unique_lock lock(mutex_);
  const auto target = ui_tasks_posted_;
  ui_changed_.wait(lock, [&] { return ui_tasks_run_ >= target && !ui_running_task_; });
}

void FakeApplication::fail_badge(std::string text) {
  std::lock_guard lock(mutex_);
  badge_failure_ = std::move(text);
}

void FakeApplication::fail_open_with_system(std::string text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}

void FakeApplication::set_desktop_theme(Result<host::Theme> theme) {
  std::lock_guard lock(mutex_);
  desktop_theme_ = std::move(theme);
}

std::vector<std::optional<std::int64_t>> FakeApplication::badges() const {
  std::lock_guard lock(mutex_);
  return badges_;
}

std::vector<std::string> FakeApplication::opened_with_system() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::size_t FakeApplication::window_lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

std::size_t FakeApplication::unhide_count() const {
  std::lock_guard lock(mutex_);
  return unhides_;
}

// Matches the event name exactly and copies the listeners before calling them, so a listener may
// end its own subscription or add another during delivery.
void FakeApplication::emit(std::string_view event, std::string_view payload) {
  std::vector<std::function<void(std::string_view)>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [identifier, entry] : listeners_) {
      if (entry.first == event) listeners.push_back(entry.second);
    }
  }
  for (const auto& listener : listeners) listener(payload);
}

std::shared_ptr<host::Window> FakeApplication::find_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    ++lookups_;
  }
  // As the real host: a closed window is gone from the table.
  auto found = window(label);
  if (found && found->is_closed()) return nullptr;
  return found;
}

void FakeApplication::fail_build(std::string text) {
  std::lock_guard lock(mutex_);
  build_failure_ = std::move(text);
}

// Applied as each window is built, so windows that exist already, and those made by add_window,
// don't pick up the failure.
void FakeApplication::fail_in_built_windows(FakeWindow::Operation operation, std::string text) {
  std::lock_guard lock(mutex_);
  built_window_failures_[operation] = std::move(text);
}

Result<std::shared_ptr<host::Window>> FakeApplication::build_window(host::WindowSettings settings) {
  std::lock_guard lock(mutex_);
  if (build_failure_) return failure(*build_failure_);
  // A closed window doesn't hold its label, so it can be built again. This takes the window's lock
  // while holding the application's; code that holds a window's lock must therefore not call into
  // the application, or the two could deadlock.
  if (const auto existing = windows_.find(settings.label); existing != windows_.end() && !existing->second->is_closed()) {
    return failure("a window labelled " + settings.label + " already exists");
  }
  auto window = std::make_shared<FakeWindow>(weak_from_this(), settings.label, settings.first_address);
  // The failures are in place before the window enters the table, so no caller can reach it
  // without them.
  for (const auto& [operation, text] : built_window_failures_) window->fail(operation, text);
  windows_[settings.label] = window;
  // Moved last because the label and address are read above. Refused builds return earlier and so
  // don't appear in built_windows().
  built_.push_back(std::move(settings));
  return std::shared_ptr<host::Window>(window);
}

std::vector<host::WindowSettings> FakeApplication::built_windows() const {
  std::lock_guard lock(mutex_);
  return built_;
}

Status FakeApplication::unhide() {
  std::lock_guard lock(mutex_);
  ++unhides_;
  return {};
}

// The notification wakes whichever side is waiting: the fake's own thread, or a test blocked in
// run_ui_tasks or run_ui_tasks_until.
Status FakeApplication::post_to_ui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (post_failure_) return failure(*post_failure_);
    if (stopping_) return failure("the event loop has ended");
    ui_queue_.push_back(std::move(task));
    ++ui_tasks_posted_;
  }
  ui_changed_.notify_all();
  return {};
}

bool FakeApplication::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == ui_thread_id_;
}

host::StateStore& FakeApplication::state() {
  return state_;
}

void FakeApplication::set_state_directory(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  state_directory_ = std::move(folder);
}

Result<std::filesystem::path> FakeApplication::state_directory() {
  std::lock_guard lock(mutex_);
  if (!state_directory_) return failure("the test host keeps nothing between runs");
  return *state_directory_;
}

host::Subscription FakeApplication::listen(std::string_view event, std::function<void(std::string_view)> listener) {
  std::lock_guard lock(mutex_);
  const auto identifier = next_listener_++;
  listeners_.emplace(identifier, std::make_pair(std::string(event), std::move(listener)));
  // The function holds a plain pointer to the fake, so it must not run after the fake is gone. The
  // key is unique, so ending one subscription leaves others to the same event in place.
  return host::Subscription([this, identifier] {
    std::lock_guard inner(mutex_);
    listeners_.erase(identifier);
  });
}

Status FakeApplication::open_with_system(std::string_view address) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure is answered, so a test can see which address was tried even when
  // opening fails.
  opened_.emplace_back(address);
  if (open_failure_) return failure(*open_failure_);
  return {};
}

Result<host::Theme> FakeApplication::desktop_theme() {
  std::lock_guard lock(mutex_);
  return desktop_theme_;
}

Result<host::DisplayGeometry> FakeApplication::primary_display() {
  return host::DisplayGeometry{0, 0, 1920, 1080, 1};
}

Status FakeApplication::set_badge(std::optional<std::int64_t> count) {
  std::lock_guard lock(mutex_);
  // The count is kept even when the call then fails, and an empty value is recorded as an entry of
  // its own.
  badges_.push_back(count);
  if (badge_failure_) return failure(*badge_failure_);
  return {};
}

void FakeNotifications::fail_binding(std::string text) {
  std::lock_guard lock(mutex_);
  binding_failure_ = std::move(text);
}

std::vector<std::string> FakeNotifications::bindings() const {
  std::lock_guard lock(mutex_);
  return bindings_;
}

std::vector<host::NotificationContent> FakeNotifications::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t FakeNotifications::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

// The callback is moved out and its entry erased before it is called, so an index can be ended
// once; a second try, or an index never sent, gives false.
bool FakeNotifications::end(std::size_t index, host::NotificationEnd end) {
  std::function<void(host::NotificationEnd)> ended;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(index);
    if (found == waiting_.end()) return false;
    ended = std::move(found->second);
    waiting_.erase(found);
  }
  ended(std::move(end));
  return true;
}

void FakeNotifications::drop_all() {
  std::map<std::size_t, std::function<void(host::NotificationEnd)>> dropped;
  // Declared after the map, the lock is released first when the function returns, so the callbacks
  // are destroyed without it. Callbacks already let go by withdraw or forget stay available to
  // answer_late.
  std::lock_guard lock(mutex_);
  dropped.swap(waiting_);
}

void FakeNotifications::bind(std::string application_identifier, std::function<void(Status)> done) {
  Status outcome;
  {
    std::lock_guard lock(mutex_);
    bindings_.push_back(std::move(application_identifier));
    if (binding_failure_) outcome = failure(*binding_failure_);
  }
  // Called before bind returns, on the caller's thread and without the lock, so the callback may
  // send a notification at once.
  done(outcome);
}

void FakeNotifications::send(host::NotificationKey key,
                             host::NotificationContent content,
                             std::function<void(host::NotificationEnd)> ended) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    // The size before the push is the index the content is about to get: 0 for the first
    // notification, 1 for the second. Reordering these lines would shift the two apart.
    waiting_.emplace(sent_.size(), std::move(ended));
    sent_.push_back(std::move(content));
    // Sending again with the same key points it at the newer notification. The earlier one keeps
    // its index and can still be ended by it.
    index_of_key_[key] = sent_.size() - 1;
    // Emptied before it runs, so the action happens once even if it leads to another send.
    action = std::exchange(during_next_send_, nullptr);
  }
  if (action) action();
}

void FakeNotifications::during_next_send(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  during_next_send_ = std::move(action);
}

// Takes no lock because its callers hold mutex_ already; locking here would deadlock.
std::optional<std::size_t> FakeNotifications::index_of(host::NotificationKey key) const {
  const auto found = index_of_key_.find(key);
  if (found == index_of_key_.end()) return std::nullopt;
  return found->second;
}

// After withdrawing notification 0, waiting() no longer counts it and end(0) gives false, while
// answer_late(0) delivers its callback once. An unknown key is ignored and not recorded.
void FakeNotifications::withdraw(host::NotificationKey key) {
  std::lock_guard lock(mutex_);
  const auto index = index_of(key);
  if (!index) return;
  withdrawn_.push_back(*index);
  if (const auto found = waiting_.find(*index); found != waiting_.end()) {
    let_go_[*index] = std::move(found->second);
    waiting_.erase(found);
  }
}

void FakeNotifications::forget(host::NotificationKey key) {
  std::lock_guard lock(mutex_);
  const auto index = index_of(key);
  if (!index) return;
  forgotten_.push_back(*index);
  // An index sits in waiting_ or let_go_, not in both. If the notification has ended or was
  // withdrawn before, there is nothing to move and just the request is recorded.
  if (const auto found = waiting_.find(*index); found != waiting_.end()) {
    let_go_[*index] = std::move(found->second);
    waiting_.erase(found);
  }
}

bool FakeNotifications::answer_late(std::size_t index, host::NotificationEnd end) {
  std::function<void(host::NotificationEnd)> ended;
  {
    std::lock_guard lock(mutex_);
    const auto found = let_go_.find(index);
    if (found == let_go_.end()) return false;
    ended = std::move(found->second);
    let_go_.erase(found);
  }
  ended(std::move(end));
  return true;
}

std::vector<std::size_t> FakeNotifications::withdrawn() const {
  std::lock_guard lock(mutex_);
  return withdrawn_;
}

std::vector<std::size_t> FakeNotifications::forgotten() const {
  std::lock_guard lock(mutex_);
  return forgotten_;
}

// ---- FakeLocation ---------------------------------------------------------------------------

std::vector<host::LocationAccuracy> FakeLocation::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::size_t FakeLocation::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

bool FakeLocation::has_listener() const {
  return listener() != nullptr;
}

// Returns a shared copy, so the listener stays alive through a report even if another start
// replaces it meanwhile, and reports can be made without holding the lock.
std::shared_ptr<host::LocationListener> FakeLocation::listener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

bool FakeLocation::report_sample(const host::LocationSample& sample) {
  const auto target = listener();
  if (target) target->sample(sample);
  return target != nullptr;
}

bool FakeLocation::report_failure(std::string text) {
  const auto target = listener();
  if (target) target->failure(std::move(text));
  return target != nullptr;
}

bool FakeLocation::report_authorization(std::int32_t status) {
  const auto target = listener();
  if (target) target->authorization(status);
  return target != nullptr;
}

bool FakeLocation::report_services_off(bool off) {
  const auto target = listener();
  if (target) target->services_off(off);
  return target != nullptr;
}

void FakeLocation::on_start(std::function<void(FakeLocation&)> hook) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(hook);
}

void FakeLocation::start(host::LocationAccuracy accuracy, std::shared_ptr<host::LocationListener> listener) {
  std::function<void(FakeLocation&)> hook;
  {
    std::lock_guard lock(mutex_);
    starts_.push_back(accuracy);
    listener_ = std::move(listener);
    // Copied, not moved, so the hook runs again on later starts. The listener is stored first,
    // which lets the hook report to it straight away.
    hook = on_start_;
  }
  if (hook) hook(*this);
}

// The listener is kept, so has_listener stays true and a test can still deliver a report that
// arrives after the stop.
void FakeLocation::stop() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

}  // namespace noxa::testing

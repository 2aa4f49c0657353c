#include "support/fake_host.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "host/ui_thread.hpp"

namespace noxa::testing {
namespace {

constexpr std::string_view window_gone = "the window is gone";

}  // namespace

FakeWindow::FakeWindow(FakeApplication* application, std::string label, std::string address)
    : application_(application), label_(std::move(label)), address_(std::move(address)) {}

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

void FakeWindow::emit(const host::WindowEvent& event) {
  std::vector<host::WindowEventListener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [identifier, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(event);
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

std::string FakeWindow::label() const { return label_; }

Status FakeWindow::record(Operation operation) {
  std::lock_guard lock(mutex_);
  operations_.push_back(operation);
  if (closed_) return failure(std::string(window_gone));
  if (const auto found = failures_.find(operation); found != failures_.end()) return failure(found->second);
  return {};
}

template <typename Value>
Result<Value> FakeWindow::ask(Operation operation, std::function<Value()> read) {
  auto question = [this, operation, read = std::move(read)]() -> Result<Value> {
    if (auto recorded = record(operation); !recorded) return failure(recorded.error());
    std::lock_guard lock(mutex_);
    return read();
  };
  if (!application_) return question();
  return host::ask_ui<Value>(*application_, std::move(question));
}

Status FakeWindow::show_without_focus() {
  auto status = record(Operation::show_without_focus);
  if (status) {
    std::lock_guard lock(mutex_);
    visible_ = true;
  }
  return status;
}

Status FakeWindow::show() {
  auto status = record(Operation::show);
  if (status) {
    std::lock_guard lock(mutex_);
    visible_ = true;
  }
  return status;
}

Status FakeWindow::hide() {
  auto status = record(Operation::hide);
  if (status) {
    std::lock_guard lock(mutex_);
    visible_ = false;
    focused_ = false;
  }
  return status;
}

Status FakeWindow::focus() {
  auto status = record(Operation::focus);
  if (status) {
    std::lock_guard lock(mutex_);
    focused_ = true;
  }
  return status;
}

Status FakeWindow::unminimise() {
  auto status = record(Operation::unminimise);
  if (status) {
    std::lock_guard lock(mutex_);
    minimised_ = false;
  }
  return status;
}

Status FakeWindow::close() {
  auto status = record(Operation::close);
  if (status) {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  return status;
}

Result<bool> FakeWindow::is_visible() {
  return ask<bool>(Operation::is_visible, [this] { return visible_; });
}

Result<bool> FakeWindow::is_minimised() {
  return ask<bool>(Operation::is_minimised, [this] { return minimised_; });
}

Result<bool> FakeWindow::is_focused() {
  return ask<bool>(Operation::is_focused, [this] { return focused_; });
}

Status FakeWindow::set_always_on_top(bool on) {
  auto status = record(Operation::set_always_on_top);
  if (status) {
    std::lock_guard lock(mutex_);
    on_top_ = on;
  }
  return status;
}

Status FakeWindow::set_visible_on_all_workspaces(bool) { return record(Operation::set_visible_on_all_workspaces); }

Status FakeWindow::request_user_attention(host::AttentionKind) { return record(Operation::request_user_attention); }

Result<host::Theme> FakeWindow::theme() {
  return ask<host::Theme>(Operation::theme, [this] { return theme_; });
}

Status FakeWindow::set_background_colour(std::optional<host::Colour> colour) {
  auto status = record(Operation::set_background_colour);
  if (status) {
    std::lock_guard lock(mutex_);
    window_backgrounds_.push_back(colour);
  }
  return status;
}

Status FakeWindow::set_webview_background_colour(std::optional<host::Colour> colour) {
  auto status = record(Operation::set_webview_background_colour);
  if (status) {
    std::lock_guard lock(mutex_);
    webview_backgrounds_.push_back(colour);
  }
  return status;
}

Status FakeWindow::evaluate_script(std::string script) {
  auto status = record(Operation::evaluate_script);
  if (status) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  return status;
}

Result<bool> FakeWindow::evaluate_script_in(std::string script, std::function<bool(std::string_view)> accepts) {
  if (auto status = record(Operation::evaluate_script); !status) return std::unexpected(status.error());
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = address_;
  }
  if (!accepts(address)) return false;
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  return true;
}

Result<std::string> FakeWindow::current_address() {
  return ask<std::string>(Operation::current_address, [this] { return address_; });
}

Status FakeWindow::navigate(std::string address) {
  auto status = record(Operation::navigate);
  if (status) {
    std::lock_guard lock(mutex_);
    navigations_.push_back(address);
    address_ = std::move(address);
  }
  return status;
}

host::Subscription FakeWindow::on_window_event(host::WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  const auto identifier = next_listener_++;
  listeners_.emplace(identifier, std::move(listener));
  // Test fakes outlive the subscriptions the code under test holds, so `this` is safe here.
  return host::Subscription([this, identifier] {
    std::lock_guard inner(mutex_);
    listeners_.erase(identifier);
  });
}

FakeApplication::FakeApplication(UiThread ui_thread) : mode_(ui_thread) {
  if (mode_ == UiThread::drained_by_test) {
    ui_thread_id_ = std::this_thread::get_id();
  } else {
    std::unique_lock lock(mutex_);
    ui_thread_ = std::thread([this] { ui_loop(); });
    ui_changed_.wait(lock, [this] { return ui_thread_id_ != std::thread::id(); });
  }
}

FakeApplication::~FakeApplication() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ui_changed_.notify_all();
  if (ui_thread_.joinable()) ui_thread_.join();
  // Tasks still queued are dropped unrun, as when a real event loop has ended; anything
  // waiting on one of them learns that from its broken promise.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(ui_queue_);
  }
  dropped.clear();
  // Then the state goes, as the real host drops it once its loop has ended, while the rest of
  // the fake is still whole for whatever a dropped value waits for.
  state_.clear();
}

void FakeApplication::ui_loop() {
  pthread_setname_np(pthread_self(), "fake-ui");
  std::unique_lock lock(mutex_);
  ui_thread_id_ = std::this_thread::get_id();
  ui_changed_.notify_all();
  for (;;) {
    ui_changed_.wait(lock, [this] { return stopping_ || !ui_queue_.empty(); });
    if (ui_queue_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(ui_queue_.front());
    ui_queue_.pop_front();
    ui_running_task_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ui_running_task_ = false;
    ++ui_tasks_run_;
    ui_changed_.notify_all();
  }
}

std::shared_ptr<FakeWindow> FakeApplication::add_window(std::string label, std::string address) {
  auto window = std::make_shared<FakeWindow>(this, label, std::move(address));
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
  removed->mark_closed();
}

std::shared_ptr<FakeWindow> FakeApplication::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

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
    if (ui_queue_.empty() && std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return done();
    }
  }
}

std::size_t FakeApplication::queued_ui_tasks() const {
  std::lock_guard lock(mutex_);
  return ui_queue_.size();
}

void FakeApplication::fail_posts(std::string text) {
  std::lock_guard lock(mutex_);
  post_failure_ = std::move(text);
}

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

Result<std::shared_ptr<host::Window>> FakeApplication::build_window(host::WindowSettings settings) {
  std::lock_guard lock(mutex_);
  if (const auto existing = windows_.find(settings.label); existing != windows_.end() && !existing->second->is_closed()) {
    return failure("a window labelled " + settings.label + " already exists");
  }
  auto window = std::make_shared<FakeWindow>(this, settings.label, settings.first_address);
  windows_[settings.label] = window;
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

host::StateStore& FakeApplication::state() { return state_; }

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
  return host::Subscription([this, identifier] {
    std::lock_guard inner(mutex_);
    listeners_.erase(identifier);
  });
}

Status FakeApplication::open_with_system(std::string_view address) {
  std::lock_guard lock(mutex_);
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
  done(outcome);
}

void FakeNotifications::send(host::NotificationContent content, std::function<void(host::NotificationEnd)> ended) {
  std::lock_guard lock(mutex_);
  waiting_.emplace(sent_.size(), std::move(ended));
  sent_.push_back(std::move(content));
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

bool FakeLocation::has_listener() const { return listener() != nullptr; }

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
    hook = on_start_;
  }
  if (hook) hook(*this);
}

void FakeLocation::stop() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

}  // namespace noxa::testing

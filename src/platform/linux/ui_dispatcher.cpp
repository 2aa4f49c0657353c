#include "platform/linux/ui_dispatcher.hpp"

#include <glib.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {
namespace {

using SourcePtr = ObjectPtr<GSource>;

}  // namespace

struct UiDispatcher::State {
  std::mutex mutex;
  bool closed = false;
  std::uint64_t next_id = 1;
  // The attached sources of tasks that have not run yet, so that closing can destroy them.
  std::map<std::uint64_t, SourcePtr> pending;
};

namespace {

struct Task {
  std::shared_ptr<UiDispatcher::State> state;
  std::uint64_t id = 0;
  std::function<void()> body;
};

// Forgets the task's source; the caller (the main context) still holds its own reference
// while the source is being dispatched or destroyed, so dropping ours here is safe.
void forget_source(UiDispatcher::State& state, std::uint64_t id) {
  SourcePtr forgotten;
  std::lock_guard lock(state.mutex);
  if (auto found = state.pending.find(id); found != state.pending.end()) {
    forgotten = std::move(found->second);
    state.pending.erase(found);
  }
}

}  // namespace

UiDispatcher::UiDispatcher() : ui_thread_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

UiDispatcher::~UiDispatcher() {
  close();
}

Status UiDispatcher::post(std::function<void()> body) {
  // An explicit idle source rather than g_main_context_invoke_full: invoke would run the
  // task at once on a worker thread whenever that thread can acquire the default context
  // (before the loop starts or after it ends), and it gives the source no name.
  auto* task = new Task{state_, 0, std::move(body)};
  auto source = SourcePtr::adopt(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_name(source.get(), "noxa-ui-task");
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        auto* running = static_cast<Task*>(data);
        forget_source(*running->state, running->id);
        if (running->body) std::exchange(running->body, nullptr)();
        return G_SOURCE_REMOVE;
      },
      task,
      [](gpointer data) {
        std::unique_ptr<Task> finished(static_cast<Task*>(data));
        forget_source(*finished->state, finished->id);
      });
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closed) {
      task->id = state_->next_id++;
      g_source_attach(source.get(), nullptr);
      state_->pending.emplace(task->id, std::move(source));
      return {};
    }
  }
  // The source dies here, outside the lock, and its destroy notify frees the task unrun.
  source.reset();
  return failure("the event loop has ended");
}

void UiDispatcher::close() {
  std::map<std::uint64_t, SourcePtr> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->pending);
  }
  // Destroying a source runs its destroy notify, which frees the task unrun.
  for (auto& [id, source] : dropped) g_source_destroy(source.get());
}

}  // namespace noxa::platform

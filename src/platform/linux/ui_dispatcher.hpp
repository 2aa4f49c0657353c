#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/result.hpp"

namespace noxa::platform {

// Posts tasks to the UI thread's GLib main context (the process's default context). Tasks
// run in posting order on the UI thread, each in a named idle source whose destroy notify
// frees the closure. Once the loop has ended, posting fails, and every task still pending
// is destroyed unrun, so a thread waiting for an answer gets an error instead of hanging.
class UiDispatcher {
 public:
  UiDispatcher();
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;
  ~UiDispatcher();

  Status post(std::function<void()> task);
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Called on the UI thread once the main loop has returned.
  void close();

  // The shared bookkeeping of pending tasks (defined with the implementation).
  struct State;

 private:
  std::thread::id ui_thread_;
  std::shared_ptr<State> state_;
};

}  // namespace noxa::platform

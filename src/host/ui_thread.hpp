#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "host/application.hpp"

namespace noxa::host {

// The one way to ask the UI thread a question and wait for the answer: answered in place
// when the caller already is on the UI thread, otherwise posted and awaited. Answers an
// error when the task cannot be posted or is dropped unrun (the loop has ended).
template <typename Value>
[[nodiscard]] Result<Value> ask_ui(Application& application, std::function<Result<Value>()> question) {
  if (application.on_ui_thread()) return question();
  auto promise = std::make_shared<std::promise<Result<Value>>>();
  auto answer = promise->get_future();
  auto posted = application.post_to_ui([promise, question = std::move(question)]() mutable { promise->set_value(question()); });
  if (!posted) return failure(posted.error());
  promise.reset();  // Only the task holds the promise now, so a dropped task breaks it.
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return failure("the UI thread dropped the request");
  }
}

}  // namespace noxa::host

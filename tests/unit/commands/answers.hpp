#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/command.hpp"
#include "host/window.hpp"
#include "support/gate.hpp"

namespace noxa::commands::testing {

struct Answer {
  bool resolved = false;
  nlohmann::ordered_json value;
};

// What a readiness command answers where the test program has no bundle to read.
inline const std::string UNKNOWN_READINESS =
    R"({"state":"unknown","reason":"could not locate Contents/Info.plist next to the running executable"})";

// Collects the answers of the calls whose responders it made, from any thread.
class Answers {
 public:
  host::Responder responder() {
    return host::Responder([this](bool resolved, nlohmann::ordered_json value) {
      // Notified under the lock: the waiter may destroy this collection as soon as it
      // sees the answer, so nothing here may touch it after the lock is released.
      std::lock_guard lock(mutex_);
      answers_.push_back(Answer{resolved, std::move(value)});
      arrived_.notify_all();
    });
  }
  // Waits until `count` answers have arrived (for at most the tests' patience) and answers
  // all that have; the caller checks how many that is.
  std::vector<Answer> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, noxa::testing::PATIENCE, [&] { return answers_.size() >= count; });
    return answers_;
  }
  std::vector<Answer> so_far() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Answer> answers_;
};

inline host::Invocation make_invocation(std::string command,
                                        const std::string& arguments_text,
                                        std::shared_ptr<host::Window> caller,
                                        host::Responder responder) {
  host::Invocation invocation;
  invocation.command = std::move(command);
  invocation.arguments_text = arguments_text;
  // As the host does: a top-level call from the window's own document, with the window's
  // address taken when the call arrives.
  const auto address = caller ? caller->current_address() : std::unexpected(host::WindowError::gone());
  invocation.web_view_address = address ? Result<std::string>(*address) : failure(address.error().message);
  invocation.frame = host::CallerFrame{true, invocation.web_view_address.value_or("")};
  invocation.caller = std::move(caller);
  invocation.responder = std::move(responder);
  return invocation;
}

inline Answer rejected(nlohmann::ordered_json value) {
  return Answer{false, std::move(value)};
}
inline Answer resolved(nlohmann::ordered_json value) {
  return Answer{true, std::move(value)};
}

inline nlohmann::ordered_json locate_error(int code, std::string message) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  return error;
}

inline bool operator==(const Answer& left, const Answer& right) {
  // Compared as text so that the keys' order counts too.
  return left.resolved == right.resolved && left.value.dump() == right.value.dump();
}

inline void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.resolved ? "resolved " : "rejected ") << answer.value.dump();
}

}  // namespace noxa::commands::testing

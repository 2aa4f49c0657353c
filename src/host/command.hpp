#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/window.hpp"
#include "support/result.hpp"

namespace noxa::host {

// Settles one page promise. One-shot and thread-safe: the first settle wins and every
// later one does nothing. A responder that dies unsettled rejects the page's promise with
// "the shell dropped this call", so no call is ever left pending by accident. Answers are
// insertion-ordered, because a result record's keys reach the page in the record's order.
class Responder {
 public:
  using Settle = std::function<void(bool resolved, nlohmann::ordered_json value)>;

  Responder() = default;
  explicit Responder(Settle settle);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::ordered_json value);
  void reject(nlohmann::ordered_json value);
  bool is_settled() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The frame whose script called `invoke`, as the web engine (not the page) reports it.
struct CallerFrame {
  bool is_top_level = false;
  std::string document_address;  // the calling frame's own committed document address
};

// One call from a page: `invoke(command, arguments)`.
struct Invocation {
  std::string command;
  // The arguments exactly as the page sent them: JSON text, unparsed and untrusted. The
  // shell reads it only once it has admitted the caller, so a refused frame cannot make the
  // UI thread parse megabytes; the text also lets the shell refuse a key given twice.
  std::string arguments_text = "{}";
  std::shared_ptr<Window> caller;  // the calling web view's window
  CallerFrame frame;
  // The calling web view's committed top-level address at the moment the call arrived (never
  // the address of a load still pending), or why it could not be read. Taken on the UI
  // thread with the call, so a command whose body runs later is judged by the document that
  // actually called.
  Result<std::string> web_view_address = failure("the calling web view's address was not taken");
  Responder responder;
};

class Application;

// The application's one command handler, called on the UI thread with the application that
// received the call. Returns whether it took the call; when it did, it owns the responder
// (moved out of the invocation). When it did not, the host answers the page itself with an
// unknown-command rejection.
using CommandHandler = std::function<bool(Application& application, Invocation& invocation)>;

}  // namespace noxa::host

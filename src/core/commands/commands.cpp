#include "core/commands/commands.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/commands/arguments.hpp"
#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "core/reachability/reachability.hpp"

namespace noxa::commands {
namespace {

using host::Invocation;

enum class Command {
  notify, set_badge, call_ring, call_ring_stop, ring_answer, media_readiness, geo_readiness, locate, reconnect,
};

std::optional<Command> command_named(std::string_view name) {
  const auto found = std::find(COMMAND_NAMES.begin(), COMMAND_NAMES.end(), name);
  if (found == COMMAND_NAMES.end()) return std::nullopt;
  return static_cast<Command>(found - COMMAND_NAMES.begin());
}

nlohmann::ordered_json locate_error(int code, std::string message) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  return error;
}

std::string not_available(std::string_view command) { return std::string(command) + " is not available yet"; }

DuplicateKeys duplicates_of(const Invocation& call) {
  return call.arguments_text ? find_duplicate_keys(*call.arguments_text) : DuplicateKeys{};
}

// Binding first, then the caller, then the body: a refused caller that also sent malformed
// arguments is told about the arguments.
void run_in_place(Command command, host::Application& application, Invocation& call,
                  const CommandDependencies& dependencies) {
  (void)application;
  const DuplicateKeys duplicates = duplicates_of(call);
  const ArgumentReader reader(call.command, call.arguments, duplicates);
  auto& responder = call.responder;
  const auto reject_unless_permitted = [&]() {
    auto permitted = check_caller(call);
    if (!permitted) responder.reject(permitted.error());
    return permitted.has_value();
  };
  switch (command) {
    case Command::notify: {
      const auto payload = reader.notify_payload("payload");
      if (!payload) return responder.reject(payload.error());
      if (!reject_unless_permitted()) return;
      return responder.reject(not_available(call.command));
    }
    case Command::set_badge: {
      const auto count = reader.optional_integer("count");
      if (!count) return responder.reject(count.error());
      if (!reject_unless_permitted()) return;
      return responder.reject(not_available(call.command));
    }
    case Command::call_ring: {
      const auto payload = reader.call_ring_payload("payload");
      if (!payload) return responder.reject(payload.error());
      if (!reject_unless_permitted()) return;
      return responder.reject(not_available(call.command));
    }
    case Command::call_ring_stop: {
      const auto call_id = reader.required_string("callId");
      if (!call_id) return responder.reject(call_id.error());
      if (!reject_unless_permitted()) return;
      return responder.reject(not_available(call.command));
    }
    case Command::ring_answer: {
      // The ring card's answer has no origin check: its body decides by the window's label.
      const auto call_id = reader.required_string("callId");
      if (!call_id) return responder.reject(call_id.error());
      const auto action = reader.required_string("action");
      if (!action) return responder.reject(action.error());
      return responder.reject(not_available(call.command));
    }
    case Command::media_readiness:
      if (!reject_unless_permitted()) return;
      return responder.resolve(dependencies.media_readiness().to_json());
    case Command::geo_readiness:
      if (!reject_unless_permitted()) return;
      return responder.resolve(dependencies.geo_readiness().to_json());
    case Command::locate:
    case Command::reconnect:
      break;  // tasks, never in place
  }
}

void run_locate(Invocation& call) {
  const DuplicateKeys duplicates = duplicates_of(call);
  const ArgumentReader reader(call.command, call.arguments, duplicates);
  // A malformed payload is an argument error like any other command's: a plain string.
  const auto payload = reader.locate_payload("payload");
  if (!payload) return call.responder.reject(payload.error());
  if (auto permitted = check_caller(call); !permitted) {
    return call.responder.reject(locate_error(1, permitted.error()));
  }
  call.responder.reject(locate_error(2, not_available(call.command)));
}

void run_reconnect(host::Application& application, Invocation& call, const CommandDependencies& dependencies) {
  if (auto permitted = check_caller(call); !permitted) return call.responder.reject(permitted.error());
  // This task already runs on a blocking worker, so the probe's wait is carried here; a
  // probe that ends by an exception is reported instead of taking the worker down.
  const auto reachable = run_to_end(dependencies.is_reachable);
  if (!reachable) return call.responder.reject("the reachability probe could not run: " + reachable.error());
  if (!*reachable) return call.responder.resolve(false);
  auto product_origin = url::parse(origin::PRODUCT_ORIGIN);
  if (!product_origin) {
    return call.responder.reject("the product origin " + std::string(origin::PRODUCT_ORIGIN) + " is not a valid URL");
  }
  // focus_and_go only queues its work, so the page hears true before the window moves.
  dependencies.focus_and_go(application, std::move(*product_origin));
  call.responder.resolve(true);
}

}  // namespace

CommandDependencies CommandDependencies::standard() {
  return CommandDependencies{
      .is_reachable = [] { return reachability::is_reachable(); },
      .focus_and_go = main_window::focus_and_go,
      .media_readiness = readiness::media_readiness,
      .geo_readiness = readiness::geo_readiness,
  };
}

Status check_caller(const Invocation& invocation) {
  if (!invocation.frame.is_top_level) {
    return origin::permit_caller(origin::CallingFrame::embedded_frame, invocation.frame.document_address,
                                 failure("the call came from an embedded frame"));
  }
  const Result<std::string> address =
      invocation.caller ? invocation.caller->current_address() : Result<std::string>(failure("the window is gone"));
  return origin::permit_caller(origin::CallingFrame::top_level_document, invocation.frame.document_address, address);
}

bool dispatch_command(host::Application& application, host::Invocation& invocation, WorkerPool& pool) {
  static const CommandDependencies standard = CommandDependencies::standard();
  return dispatch_command(application, invocation, pool, standard);
}

bool dispatch_command(host::Application& application, host::Invocation& invocation, WorkerPool& pool,
                      const CommandDependencies& dependencies) {
  const auto command = command_named(invocation.command);
  if (!command) return false;
  if (*command != Command::locate && *command != Command::reconnect) {
    run_in_place(*command, application, invocation, dependencies);
    return true;
  }
  // The waiting commands move the whole call, binding and caller check included, onto a
  // worker, so the thread that delivered it (the UI thread) never waits for them.
  auto call = std::make_shared<Invocation>(std::move(invocation));
  const bool is_locate = *command == Command::locate;
  // A task that could not run to its end still answers, with the command's own failure.
  const auto answer_task_failure = [call, is_locate](const std::string& error) {
    if (is_locate) {
      call->responder.reject(locate_error(2, "the shell could not run the location task: " + error));
    } else {
      call->responder.reject("the reachability probe could not run: " + error);
    }
  };
  auto spawned = pool.spawn([&application, call, dependencies, is_locate, answer_task_failure] {
    const auto ran = run_to_end([&] {
      if (is_locate) {
        run_locate(*call);
      } else {
        run_reconnect(application, *call, dependencies);
      }
    });
    if (!ran) answer_task_failure(ran.error());
  });
  if (!spawned) answer_task_failure(spawned.error());
  return true;
}

}  // namespace noxa::commands

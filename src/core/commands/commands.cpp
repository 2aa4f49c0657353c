#include "core/commands/commands.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/commands/arguments.hpp"
#include "core/location/location.hpp"
#include "core/main_window/main_window.hpp"
#include "core/notify/notifications.hpp"
#include "core/origin/origin.hpp"
#include "core/reachability/reachability.hpp"
#include "core/ring/ring.hpp"
#include "core/text/unicode.hpp"

namespace noxa::commands {
namespace {

using host::Invocation;

enum class Command {
  notify,
  set_badge,
  call_ring,
  call_ring_stop,
  ring_answer,
  media_readiness,
  geo_readiness,
  locate,
  reconnect,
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

// The page's arguments, read only once the caller is known: parsing is the dearest step
// of a call, and a frame that may not call at all must not be able to buy it.
struct ParsedArguments {
  nlohmann::json value;
  DuplicateKeys duplicates;
};

Result<ParsedArguments> parse_arguments(const Invocation& call) {
  nlohmann::json value = nlohmann::json::parse(call.arguments_text, nullptr, false);
  if (value.is_discarded()) return failure("the arguments are not valid JSON");
  return ParsedArguments{std::move(value), find_duplicate_keys(call.arguments_text)};
}

// The caller first, then the arguments, then the body: a frame that may not call is refused
// before anything it sent is read.
void run_in_place(Command command, host::Application& application, Invocation& call, const CommandDependencies& dependencies) {
  auto& responder = call.responder;
  // The ring card's answer is judged by the window and document that call (the card's own
  // page), not by origin; like every other caller check it comes before the parse.
  const auto permitted = command == Command::ring_answer ? ring::permit_ring_answer(call) : check_caller(call);
  if (!permitted) return responder.reject(permitted.error());
  const auto arguments = parse_arguments(call);
  if (!arguments) return responder.reject(arguments.error());
  const ArgumentReader reader(call.command, arguments->value, arguments->duplicates);
  switch (command) {
    case Command::notify: {
      const auto payload = reader.notify_payload("payload");
      if (!payload) return responder.reject(payload.error());
      return responder.resolve(notify::notify_page(application, *payload));
    }
    case Command::set_badge: {
      const auto count = reader.optional_integer("count");
      if (!count) return responder.reject(count.error());
      return responder.resolve(notify::set_badge(application, *count));
    }
    case Command::call_ring: {
      const auto payload = reader.call_ring_payload("payload");
      if (!payload) return responder.reject(payload.error());
      auto answer = ring::call_ring(application, *payload);
      if (!answer) return responder.reject(answer.error());
      return responder.resolve(std::move(*answer));
    }
    case Command::call_ring_stop: {
      const auto call_id = reader.call_id("callId");
      if (!call_id) return responder.reject(call_id.error());
      // A blank id is no error: it matches no ring.
      return responder.resolve(ring::stop_ring(application, text::trim_white_space(*call_id)));
    }
    case Command::ring_answer: {
      const auto call_id = reader.call_id("callId");
      if (!call_id) return responder.reject(call_id.error());
      const auto action = reader.required_string("action");
      if (!action) return responder.reject(action.error());
      if (auto answered = ring::answer_ring(application, call, *call_id, *action); !answered) return responder.reject(answered.error());
      return responder.resolve(nullptr);
    }
    case Command::media_readiness:
      return responder.resolve(dependencies.media_readiness().to_json());
    case Command::geo_readiness:
      return responder.resolve(dependencies.geo_readiness().to_json());
    case Command::locate:
    case Command::reconnect:
      break;  // tasks, never in place
  }
}

// Runs on the delivering (UI) thread: the caller is judged by the document that called,
// and the arguments are bound, before anything waits. Answers the bound payload, or has
// answered the call already.
std::optional<LocatePayload> admit_locate(Invocation& call) {
  if (auto permitted = check_caller(call); !permitted) {
    call.responder.reject(locate_error(1, permitted.error()));
    return std::nullopt;
  }
  const auto arguments = parse_arguments(call);
  if (!arguments) {
    call.responder.reject(arguments.error());
    return std::nullopt;
  }
  const ArgumentReader reader(call.command, arguments->value, arguments->duplicates);
  // A malformed payload is an argument error like any other command's: a plain string.
  auto payload = reader.locate_payload("payload");
  if (!payload) {
    call.responder.reject(payload.error());
    return std::nullopt;
  }
  return std::move(*payload);
}

// The broker parks the call on its own workers, so a hundred parked watches never hold a
// thread that another command's task needs.
void run_locate(host::Application& application, std::shared_ptr<Invocation> call, const LocatePayload& payload) {
  const auto request =
      location::normalise_request(payload.timeout_ms, payload.maximum_age_ms, payload.high_accuracy, payload.newer_than_ms);
  const auto task_failed = [call](const std::string& error) {
    call->responder.reject(locate_error(2, "the shell could not run the location task: " + error));
  };
  auto queued = location::broker(application)
                    ->submit(
                        request,
                        [call](location::LocateAnswer answer) {
                          if (answer) return call->responder.resolve(answer->to_json());
                          call->responder.reject(answer.error().to_json());
                        },
                        task_failed);
  if (!queued) task_failed(queued.error());
}

void run_reconnect(const std::weak_ptr<host::Application>& weak_application, Invocation& call, const CommandDependencies& dependencies) {
  // This task already runs on a blocking worker, so the probe's wait is carried here; a
  // probe that ends by an exception is reported instead of taking the worker down.
  const auto reachable = run_to_end(dependencies.is_reachable);
  if (!reachable) return call.responder.reject("the reachability probe could not run: " + reachable.error());
  if (!*reachable) return call.responder.resolve(false);
  auto product_origin = url::parse(origin::PRODUCT_ORIGIN);
  if (!product_origin) {
    return call.responder.reject("the product origin " + std::string(origin::PRODUCT_ORIGIN) + " is not a valid URL");
  }
  // Only queued, so the page hears true before the window moves. An application that has
  // ended meanwhile has no window to route; the page is answered all the same.
  if (const auto application = weak_application.lock()) dependencies.return_to_product(*application, std::move(*product_origin));
  call.responder.resolve(true);
}

}  // namespace

CommandDependencies CommandDependencies::standard() {
  return CommandDependencies{
      .is_reachable = [] { return reachability::is_reachable(); },
      .return_to_product = main_window::return_to_product,
      .media_readiness = readiness::media_readiness,
      .geo_readiness = readiness::geo_readiness,
  };
}

Status check_caller(const Invocation& invocation) {
  const auto frame = invocation.frame.is_top_level ? origin::CallingFrame::top_level_document : origin::CallingFrame::embedded_frame;
  return origin::permit_caller(frame, invocation.frame.document_address, invocation.web_view_address);
}

host::CallerRules caller_rules() {
  host::CallerRules rules;
  for (const std::string_view name : COMMAND_NAMES) {
    rules.commands.emplace_back(name);
    // As run_in_place and the waiting commands' admission do.
    if (command_named(name) == Command::ring_answer) {
      rules.shell_page_commands.emplace_back(name);
    } else {
      rules.checked_commands.emplace_back(name);
    }
  }
  rules.shell_page_refusal = ring::RING_ANSWER_REFUSAL;
  rules.location_command = COMMAND_NAMES[static_cast<std::size_t>(Command::locate)];
  rules.product_host = origin::PRODUCT_HOST;
  rules.asset_scheme = origin::ASSET_SCHEME;
  rules.asset_host = origin::ASSET_SCHEME_HOST;
  return rules;
}

bool dispatch_command(host::Application& application, host::Invocation& invocation, WorkerPool& pool) {
  static const CommandDependencies standard = CommandDependencies::standard();
  return dispatch_command(application, invocation, pool, standard);
}

bool dispatch_command(host::Application& application,
                      host::Invocation& invocation,
                      WorkerPool& pool,
                      const CommandDependencies& dependencies) {
  const auto command = command_named(invocation.command);
  if (!command) return false;
  if (*command != Command::locate && *command != Command::reconnect) {
    run_in_place(*command, application, invocation, dependencies);
    return true;
  }
  // The waiting commands are admitted here, on the delivering thread, with the snapshot of
  // the document that called; only their bodies move onto a worker, so the thread that
  // delivered the call (the UI thread) never waits for them.
  const bool is_locate = *command == Command::locate;
  std::optional<LocatePayload> locate_payload;
  if (is_locate) {
    locate_payload = admit_locate(invocation);
    if (!locate_payload) return true;
  } else if (auto permitted = check_caller(invocation); !permitted) {
    invocation.responder.reject(permitted.error());
    return true;
  }
  auto call = std::make_shared<Invocation>(std::move(invocation));
  if (locate_payload) {
    run_locate(application, std::move(call), *locate_payload);
    return true;
  }
  // A task that could not run to its end still answers, with the command's own failure.
  const auto answer_task_failure = [call](const std::string& error) {
    call->responder.reject("the reachability probe could not run: " + error);
  };
  // The task owns the call and the dependencies, and holds the application weakly: it may
  // still run once the event loop has ended.
  auto spawned = pool.spawn([weak_application = application.weak_from_this(), call, dependencies, answer_task_failure] {
    const auto ran = run_to_end([&] { run_reconnect(weak_application, *call, dependencies); });
    if (!ran) answer_task_failure(ran.error());
  });
  if (!spawned) answer_task_failure(spawned.error());
  return true;
}

}  // namespace noxa::commands

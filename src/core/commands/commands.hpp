#pragma once

// The command surface: the one handler through which pages reach the shell. It matches the
// nine command names, runs the caller check, binds each command's arguments, and runs the
// command's body in place or, for the commands that wait, as a task on the worker pool.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "core/readiness/readiness.hpp"
#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/caller_rules.hpp"
#include "host/command.hpp"
#include "support/result.hpp"
#include "support/worker_pool.hpp"

namespace noxa::commands {

inline constexpr std::array<std::string_view, 9> COMMAND_NAMES = {
    "noxa_notify",
    "noxa_set_badge",
    "noxa_call_ring",
    "noxa_call_ring_stop",
    "noxa_ring_answer",
    "noxa_media_readiness",
    "noxa_geo_readiness",
    "noxa_locate",
    "noxa_reconnect",
};

// What the command bodies reach beyond the host. The standard set is the real probe, the
// real focus-and-go and the real readiness probe; tests replace what they must control.
struct CommandDependencies {
  std::function<bool()> is_reachable;
  // After a successful reconnect: route the main window back to the product.
  std::function<void(host::Application&, url::Url)> return_to_product;
  std::function<readiness::Readiness()> media_readiness;
  std::function<readiness::Readiness()> geo_readiness;

  static CommandDependencies standard();
};

// The application's command handler. Answers whether the name is one of the nine; for one
// of them it takes over the call (the invocation is moved from) and answers it exactly
// once, for any other name it answers false and leaves the call to the host. Calls that
// wait (noxa_locate, noxa_reconnect) are answered later, from a worker; every other call
// is answered before this returns.
bool dispatch_command(host::Application& application, host::Invocation& invocation, WorkerPool& pool);
bool dispatch_command(host::Application& application,
                      host::Invocation& invocation,
                      WorkerPool& pool,
                      const CommandDependencies& dependencies);

// The caller check of a delivered call: a call from an embedded frame is refused with that
// frame's origin; a top-level call is admitted only when both its own document and the web
// view's committed address (taken when the call arrived) are on the product origin or the
// local shell page.
[[nodiscard]] Status check_caller(const host::Invocation& invocation);

// What dispatch_command refuses by the calling frame alone, as data for the page's side: the
// nine names, those that run check_caller (all but noxa_ring_answer, whose body judges the
// window), the location command (refused with its error record) and the names the caller
// check compares with.
[[nodiscard]] host::CallerRules caller_rules();

}  // namespace noxa::commands

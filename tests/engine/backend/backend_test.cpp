// The Linux backend in a real WebKitGTK window: each test runs one application in its own
// process, on its own virtual display and private session bus (see CMakeLists.txt). The
// test body runs on a worker thread and talks to the backend only through the host
// interface, as the shell does; the UI thread runs the real GLib main loop. Every wait is
// for an event the page, the desktop or the backend sends; none is a fixed sleep.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded/noxa_backend_test_pages.hpp"
#include "host/ui_thread.hpp"
#include "platform/linux/engine_features.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/window_state_file.hpp"

namespace noxa::platform {
namespace {

using nlohmann::json;

constexpr const char* IDENTIFIER = "example.noxa.backendtest";
constexpr const char* FIRST_ADDRESS = "noxa-asset://localhost/index.html";

char** program_arguments = nullptr;

// A queue that one thread fills and another waits on.
template <typename Item>
class Inbox {
 public:
  void push(Item item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  // Waits for the first item that matches, takes it out and leaves the others. Nothing in
  // these tests takes a minute to arrive; a wait that does ends the test body with a failure
  // (run_application reports it) instead of hanging the run.
  Item take(std::function<bool(const Item&)> matches) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::unique_lock lock(mutex_);
    for (;;) {
      for (auto item = items_.begin(); item != items_.end(); ++item) {
        if (matches(*item)) {
          Item found = std::move(*item);
          items_.erase(item);
          return found;
        }
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        throw std::runtime_error("what the test waited for never arrived");
      }
    }
  }
  Item take() {
    return take([](const Item&) { return true; });
  }
  std::vector<Item> snapshot() {
    std::lock_guard lock(mutex_);
    return {items_.begin(), items_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> items_;
};

struct Call {
  std::string command;
  json arguments;
  host::CallerFrame frame;
  std::string window;
};

struct Options {
  bool single_instance = false;
  bool window_state = false;
  std::optional<host::NavigationHandler> navigation_handler;
  std::vector<std::string> initialisation_scripts;
};

// One application for one test.
struct Harness {
  std::shared_ptr<LinuxApplication> application;
  Inbox<Call> calls;
  Inbox<std::string> launches;        // later launches: "<folder> <arguments...>"
  std::vector<host::Responder> held;  // UI thread only

  // The next call of this command (from any window unless one is named).
  Call next(std::string_view command, std::string_view window = {}) {
    return calls.take([&](const Call& call) { return call.command == command && (window.empty() || call.window == window); });
  }
  // Evaluates an expression in the window's page and answers how its promise settled:
  // {"ok": true|false, "value": ...}, as the page saw it.
  json settle(host::Window& window, const std::string& expression) {
    const std::string script =
        "Promise.resolve().then(() => " + expression +
        ").then(v => ({ok: true, value: v}), e => ({ok: false, value: (e instanceof Error) ? 'Error: ' + e.message : e}))"
        ".then(r => window.__NOXA_IPC__.invoke('report', r));";
    EXPECT_TRUE(window.evaluate_script(script).has_value());
    return next("report", window.label()).arguments;
  }
  std::shared_ptr<host::Window> build(host::WindowSettings settings) {
    auto built = application->build_window(std::move(settings));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    return built ? *built : nullptr;
  }
  // Runs a task on the UI thread and waits for it.
  void on_ui(std::function<void()> task) {
    auto done = host::ask_ui<bool>(*application, [&task]() -> Result<bool> {
      task();
      return true;
    });
    ASSERT_TRUE(done.has_value());
  }
};

host::WindowSettings page_window(std::string label, std::string title) {
  host::WindowSettings settings;
  settings.label = std::move(label);
  settings.title = std::move(title);
  settings.first_address = FIRST_ADDRESS;
  settings.inner_size = {800, 600};
  settings.minimum_inner_size = host::Size{640, 480};
  return settings;
}

std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// The test handler's names, and two that only a top-level document on the local shell page
// (the test pages' own address) may call: "checked", and "checked_location", refused with a
// location error record.
host::CallerRules test_caller_rules() {
  host::CallerRules rules;
  rules.commands = {"ready", "who", "report", "echo", "echo_later", "hold", "release", "address", "fail", "checked", "checked_location"};
  rules.checked_commands = {"checked", "checked_location"};
  rules.location_command = "checked_location";
  rules.product_host = "product.invalid";
  rules.asset_scheme = "noxa-asset";
  rules.asset_host = "localhost";
  return rules;
}

std::unique_ptr<host::ApplicationBuilder> configured_builder(int argc, char** argv, Harness* harness, const Options& options) {
  auto builder = std::make_unique<LinuxApplicationBuilder>(argc, argv);
  if (options.single_instance) {
    // The first instance records each later launch as it hears of it: its arguments after
    // the program, and the folder it was started in.
    builder->add_single_instance([harness](host::Application&, const std::vector<std::string>& arguments, const std::string& folder) {
      if (!harness) return;
      std::string launch = folder;
      for (std::size_t index = 1; index < arguments.size(); ++index) launch += " " + arguments[index];
      harness->launches.push(std::move(launch));
    });
  }
  builder->add_opener();
  builder->add_deep_link();
  if (options.window_state) {
    builder->add_window_state({host::WindowStateProperty::size,
                               host::WindowStateProperty::position,
                               host::WindowStateProperty::maximised,
                               host::WindowStateProperty::full_screen});
  }
  if (harness) {
    builder->set_command_handler(
        [harness](host::Application&, host::Invocation& invocation) {
          const std::string& command = invocation.command;
          const json arguments = json::parse(invocation.arguments_text, nullptr, false);
          if (command == "ready" || command == "who" || command == "report" || command == "checked" || command == "checked_location") {
            harness->calls.push({command, arguments, invocation.frame, invocation.caller ? invocation.caller->label() : ""});
            invocation.responder.resolve(nullptr);
            return true;
          }
          if (command == "echo") {
            harness->calls.push({command, arguments, invocation.frame, invocation.caller ? invocation.caller->label() : ""});
            invocation.responder.resolve(arguments);
            return true;
          }
          if (command == "echo_later") {
            // Settled from a thread of its own, after the handler has returned.
            std::thread([responder = std::move(invocation.responder), arguments]() mutable { responder.resolve(arguments); }).detach();
            return true;
          }
          if (command == "hold") {
            // Left unanswered until "release": calls that stay in flight. Recorded, so that a
            // test can release them once they have all arrived.
            harness->calls.push({command, arguments, invocation.frame, invocation.caller ? invocation.caller->label() : ""});
            harness->held.push_back(std::move(invocation.responder));
            return true;
          }
          if (command == "release") {
            for (auto& held : harness->held) held.resolve("released");
            harness->held.clear();
            invocation.responder.resolve(nullptr);
            return true;
          }
          if (command == "address") {
            // What the backend took as the web view's address when the call arrived.
            invocation.responder.resolve(invocation.web_view_address ? *invocation.web_view_address
                                                                     : "unreadable: " + invocation.web_view_address.error());
            return true;
          }
          if (command == "fail") {
            invocation.responder.reject(arguments);
            return true;
          }
          return false;
        },
        test_caller_rules());
  }
  return builder;
}

host::Manifest test_manifest() {
  host::Manifest manifest;
  manifest.product_name = "NOXA";
  manifest.identifier = IDENTIFIER;
  manifest.pages = backend_test_pages::files();
  manifest.add_on_configuration = json{{"deep-link", {{"desktop", {{"schemes", {"noxa"}}}}}}};
  return manifest;
}

// Runs the application: set-up builds the hidden window "main" on the test page, as the
// shell does, and starts the body on a worker thread; the body's end quits the loop.
void run_application(const Options& options, std::function<void(Harness&)> body, std::function<void(Harness&)> after_loop = nullptr) {
  Harness harness;
  int argc = 1;
  auto builder = configured_builder(argc, program_arguments, &harness, options);
  std::thread worker;
  builder->set_setup([&](host::Application& application, const std::vector<std::string>&) -> Status {
    auto settings = page_window("main", "Backend test");
    settings.visible_at_creation = false;
    if (options.navigation_handler) settings.navigation_handler = options.navigation_handler;
    settings.initialisation_scripts = options.initialisation_scripts;
    auto built = application.build_window(settings);
    if (!built) return failure(built.error());
    worker = std::thread([&] {
      try {
        body(harness);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      harness.application->quit();
    });
    return {};
  });
  auto application = dynamic_cast<LinuxApplicationBuilder&>(*builder).build_application(test_manifest());
  ASSERT_TRUE(application.has_value());
  harness.application = *application;
  harness.application->run();
  worker.join();
  if (after_loop) after_loop(harness);
}

// The backend switches background throttling off by the engine's feature names; a name the
// engine no longer knows would silently switch nothing off.
TEST(Backend, TheBackgroundThrottlingFeaturesExistUnderTheirNames) {
  auto features = ObjectPtr<WebKitFeatureList>::adopt(webkit_settings_get_all_features());
  ASSERT_TRUE(features);
  for (const std::string_view wanted : BACKGROUND_THROTTLING_FEATURES) {
    bool found = false;
    for (gsize index = 0; index < webkit_feature_list_get_length(features.get()); ++index) {
      if (wanted == webkit_feature_get_identifier(webkit_feature_list_get(features.get(), index))) found = true;
    }
    EXPECT_TRUE(found) << wanted << " is not a feature of this WebKitGTK";
  }
}

TEST(Backend, BuildsAHiddenWindowOnTheAssetSchemeWithItsMinimumSize) {
  Options options;
  // Records how many times it ran in this document and how many of the page's own scripts
  // existed when it did.
  options.initialisation_scripts = {"window.__RUNS__ = (window.__RUNS__ || 0) + 1; window.__SCRIPTS_BEFORE__ = document.scripts.length;"};
  run_application(options, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->is_visible(), host::WindowResult<bool>(false));
    const Call ready = harness.next("ready");
    EXPECT_EQ(ready.arguments["address"], FIRST_ADDRESS);
    EXPECT_EQ(window->current_address(), host::WindowResult<std::string>(FIRST_ADDRESS));

    auto again = harness.application->build_window(page_window("main", "Another"));
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("already exists"), std::string::npos);

    // The initialisation script ran once in the top document, before its scripts, and
    // never in a frame.
    EXPECT_EQ(
        harness.settle(
            *window, "[window.__RUNS__, window.__SCRIPTS_BEFORE__, document.getElementById('same').contentWindow.__RUNS__ === undefined]"),
        (json{{"ok", true}, {"value", {1, 0, true}}}));

    ASSERT_TRUE(window->show().has_value());
    EXPECT_EQ(window->is_visible(), host::WindowResult<bool>(true));
    // The window manager enforces the size hints; the window must ask for its minimum.
    const std::string window_id = run_command("xdotool search --sync --name '^Backend test$' | head -n 1");
    ASSERT_FALSE(window_id.empty());
    const std::string hints = run_command("xprop -id " + window_id + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 640 by 480"), std::string::npos) << hints;
  });
}

TEST(Backend, PageCallsCarryTheEnginesAccountOfTheCallingFrame) {
  run_application({}, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    const Call same = harness.next("who");
    const Call foreign = harness.next("who");
    const Call& same_origin = same.arguments["from"] == "same" ? same : foreign;
    const Call& data_frame = same.arguments["from"] == "same" ? foreign : same;
    // An embedded frame never borrows the top document's authority, whatever its origin.
    EXPECT_FALSE(same_origin.frame.is_top_level);
    EXPECT_EQ(same_origin.frame.document_address, "noxa-asset://localhost/frame.html");
    EXPECT_FALSE(data_frame.frame.is_top_level);
    EXPECT_TRUE(data_frame.frame.document_address.starts_with("data:text/html")) << data_frame.frame.document_address;
    harness.next("ready");

    const json echoed = harness.settle(*window, "window.__NOXA_IPC__.invoke('echo', {a: [1, 'x', null]})");
    EXPECT_EQ(echoed, (json{{"ok", true}, {"value", {{"a", {1, "x", nullptr}}}}}));
    const Call top = harness.next("echo");
    EXPECT_TRUE(top.frame.is_top_level);
    EXPECT_EQ(top.frame.document_address, FIRST_ADDRESS);

    struct Case {
      const char* expression;
      json settled;
    };
    const std::vector<Case> cases = {
        {"window.__NOXA_IPC__.invoke('echo')", {{"ok", true}, {"value", json::object()}}},
        {"window.__NOXA_IPC__.invoke('echo_later', {n: 5})", {{"ok", true}, {"value", {{"n", 5}}}}},
        {"window.__NOXA_IPC__.invoke('fail', 'plain text')", {{"ok", false}, {"value", "plain text"}}},
        {"window.__NOXA_IPC__.invoke('nope', {})", {{"ok", false}, {"value", "unknown command: nope"}}},
        // Names no command has never leave the page, and are never echoed.
        {"window.__NOXA_IPC__.invoke('Echo', {})", {{"ok", false}, {"value", "unknown command"}}},
        {"window.__NOXA_IPC__.invoke('noxa-notify', {})", {{"ok", false}, {"value", "unknown command"}}},
        {"window.__NOXA_IPC__.invoke('', {})", {{"ok", false}, {"value", "unknown command"}}},
        {"window.__NOXA_IPC__.invoke('e'.repeat(65), {})", {{"ok", false}, {"value", "unknown command"}}},
        {"window.__NOXA_IPC__.invoke('e'.repeat(64 * 1024 * 1024), {})", {{"ok", false}, {"value", "unknown command"}}},
        // The address a call is judged by is the committed document's.
        {"window.__NOXA_IPC__.invoke('address')", {{"ok", true}, {"value", FIRST_ADDRESS}}},
        {"window.__NOXA_IPC__.invoke(42, {})", {{"ok", false}, {"value", "the command must be a string"}}},
        {"window.__NOXA_IPC__.invoke('echo', () => 1)", {{"ok", false}, {"value", "the arguments cannot be sent as JSON"}}},
        {"window.__NOXA_IPC__.invoke('echo', {big: 'x'.repeat(1048577)})",
         {{"ok", false}, {"value", "the arguments are larger than 1 MiB"}}},
        {"(() => { const d = Object.getOwnPropertyDescriptor(window, '__NOXA_IPC__');"
         " return [Object.isFrozen(d.value), d.writable, d.configurable, Object.keys(d.value)]; })()",
         {{"ok", true}, {"value", {true, false, false, {"invoke"}}}}},
        {"(() => { window.__NOXA_IPC__ = null; delete window.__NOXA_IPC__; window.__NOXA_IPC__.invoke = null;"
         " return typeof window.__NOXA_IPC__.invoke; })()",
         {{"ok", true}, {"value", "function"}}},
    };
    for (const Case& test : cases) EXPECT_EQ(harness.settle(*window, test.expression), test.settled) << test.expression;
  });
}

TEST(Backend, CallsTheHandlerAlwaysRefusesNeverLeaveThePagesProcess) {
  run_application({}, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    // The top-level document is on the local shell page: its calls reach the handler.
    EXPECT_EQ(harness.settle(*window, "window.__NOXA_IPC__.invoke('checked', {n: 1})"), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(harness.next("checked").frame.is_top_level);

    // An embedded frame's calls of the checked commands, and calls of a name that is no
    // command's, are answered in the page's process, as the handler's side would answer them.
    const std::string frame = "document.getElementById('same').contentWindow.__NOXA_IPC__";
    struct Case {
      std::string expression;
      json settled;
    };
    const std::vector<Case> cases = {
        {frame + ".invoke('checked', {n: 2})", {{"ok", false}, {"value", "origin not permitted: null"}}},
        {frame + ".invoke('checked_location', {})", {{"ok", false}, {"value", {{"code", 1}, {"message", "origin not permitted: null"}}}}},
        {frame + ".invoke('nope', {})", {{"ok", false}, {"value", "unknown command: nope"}}},
        {"window.__NOXA_IPC__.invoke('nope', {})", {{"ok", false}, {"value", "unknown command: nope"}}},
    };
    for (const Case& test : cases) EXPECT_EQ(harness.settle(*window, test.expression), test.settled) << test.expression;

    // None of them reached the handler: the next call it hears is the top document's own,
    // made after them all.
    EXPECT_EQ(harness.settle(*window, "window.__NOXA_IPC__.invoke('checked', {n: 3})"), (json{{"ok", true}, {"value", nullptr}}));
    const Call after = harness.next("checked");
    EXPECT_EQ(after.arguments, (json{{"n", 3}}));
    for (const Call& call : harness.calls.snapshot()) EXPECT_NE(call.command, "checked") << call.arguments.dump();
  });
}

TEST(Backend, APageHasABoundedNumberOfCallsInFlight) {
  run_application({}, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    // Forty calls that the shell holds: the first 32 wait, the rest are refused at once in
    // the web process; once the held ones are answered, the page may call again. The page
    // cannot ask for the release itself (its frame is full, which is the point), so the test
    // releases the held calls once all 32 have reached the shell.
    std::thread releaser([&harness] {
      try {
        for (int index = 0; index < 32; ++index) harness.next("hold");
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      harness.on_ui([&harness] {
        for (auto& held : harness.held) held.resolve("released");
        harness.held.clear();
      });
    });
    const json settled =
        harness.settle(*window,
                       "(async () => { const calls = []; for (let i = 0; i < 40; i++) calls.push(window.__NOXA_IPC__.invoke('hold').then("
                       "v => 'held', e => e)); const early = await Promise.race([Promise.all(calls.slice(32)), "
                       "new Promise(r => setTimeout(() => r('timed out'), 5000))]);"
                       " const late = await Promise.all(calls.slice(0, 32)); return [early, late.every(v => v === 'held'),"
                       " await window.__NOXA_IPC__.invoke('echo', {again: true})]; })()");
    releaser.join();
    EXPECT_EQ(settled,
              (json{{"ok", true},
                    {"value", {json(std::vector<std::string>(8, "too many calls are waiting for the shell")), true, {{"again", true}}}}}));
  });
}

TEST(Backend, ScriptsGoOnlyToTheDocumentTheShellAdmits) {
  run_application({}, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    EXPECT_EQ(window->current_address(), host::WindowResult<std::string>(FIRST_ADDRESS));
    std::string seen;
    const auto refused =
        window->evaluate_script_in("window.__NOXA_IPC__.invoke('report', {ran: 'refused'})", [&seen](std::string_view address) {
          seen = address;
          return false;
        });
    EXPECT_EQ(refused, host::WindowResult<bool>(false));
    EXPECT_EQ(seen, FIRST_ADDRESS);
    EXPECT_EQ(window->evaluate_script_in("window.__NOXA_IPC__.invoke('report', {ran: 'admitted'})", [](std::string_view) { return true; }),
              host::WindowResult<bool>(true));
    EXPECT_EQ(harness.next("report").arguments, (json{{"ran", "admitted"}}));
  });
}

TEST(Backend, TheAssetSchemeServesOnlyTheEmbeddedPages) {
  run_application({}, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    struct Case {
      const char* path;
      const char* answer;
    };
    const std::vector<Case> cases = {
        {"/style.css", "200 text/css"},
        {"/index.html", "200 text/html"},
        {"/frame.html?query=1", "200 text/html"},
        {"/missing.css", "404 text/plain"},
        {"/Style.css", "404 text/plain"},
        {"/frame.html/", "404 text/plain"},
        {"/", "404 text/plain"},
    };
    for (const Case& test : cases) {
      const json settled =
          harness.settle(*window, std::string("fetch('") + test.path + "').then(r => r.status + ' ' + r.headers.get('content-type'))");
      EXPECT_EQ(settled["value"], test.answer) << test.path;
    }
    // Another host of the same scheme gets nothing: a frame on it never runs the page's
    // script (which would call "who"); its load event arrives all the same.
    const json loaded = harness.settle(*window,
                                       "new Promise(done => { const f = document.createElement('iframe');"
                                       " f.onload = () => done('loaded'); f.src = 'noxa-asset://elsewhere/frame.html';"
                                       " document.body.appendChild(f); })");
    EXPECT_EQ(loaded["value"], "loaded");
    for (const Call& call : harness.calls.snapshot()) EXPECT_EQ(call.frame.document_address.find("elsewhere"), std::string::npos);
  });
}

TEST(Backend, TheNavigationHandlerSeesTopLevelNavigationsAndNewWindowRequests) {
  auto requests = std::make_shared<Inbox<host::NavigationRequest>>();
  Options options;
  options.navigation_handler = [requests](const host::NavigationRequest& request) {
    requests->push(request);
    return request.url.starts_with("mailto:") ? host::NavigationVerdict::cancel : host::NavigationVerdict::allow;
  };
  run_application(options, [requests](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    // Both frames have loaded by now; neither reached the handler.
    for (const auto& request : requests->snapshot()) {
      EXPECT_EQ(request.url, FIRST_ADDRESS);
      EXPECT_EQ(request.kind, host::NavigationRequest::Kind::top_level);
    }
    // The first address may be asked about more than once (when its load starts and when
    // its response arrives); only what comes after it matters below.
    const auto after_first = [](const host::NavigationRequest& request) { return request.url != FIRST_ADDRESS; };

    // An embedded frame's navigation to an address the engine cannot load never reaches the
    // handler; the top-level document's does, once the engine says it is the main frame's.
    ASSERT_TRUE(window->evaluate_script("document.querySelector('iframe').contentWindow.location.href = 'mailto:frame@example.test';"));
    ASSERT_TRUE(window->evaluate_script("setTimeout(() => { location.href = 'mailto:someone@example.test'; }, 300);"));
    const auto mail = requests->take(after_first);
    EXPECT_EQ(mail.url, "mailto:someone@example.test");
    EXPECT_EQ(mail.kind, host::NavigationRequest::Kind::top_level);

    // A new-window request never opens a second view: allowed, it loads in this one.
    ASSERT_TRUE(window->evaluate_script("window.open('/other.html', '_blank');"));
    const auto opened = requests->take(after_first);
    EXPECT_EQ(opened.url, "noxa-asset://localhost/other.html");
    EXPECT_EQ(opened.kind, host::NavigationRequest::Kind::new_window);
    const Call other = harness.next("ready", "main");
    EXPECT_EQ(other.arguments["address"], "noxa-asset://localhost/other.html");
    EXPECT_EQ(window->current_address(), host::WindowResult<std::string>("noxa-asset://localhost/other.html"));
  });
}

TEST(Backend, LoadFailuresAreClassifiedAndCancellationsAreNotReported) {
  Options options;
  options.navigation_handler = [](const host::NavigationRequest& request) {
    return request.url.find("blocked") == std::string::npos ? host::NavigationVerdict::allow : host::NavigationVerdict::cancel;
  };
  run_application(options, [](Harness& harness) {
    auto window = harness.application->find_window("main");
    ASSERT_TRUE(window);
    harness.next("ready");
    Inbox<host::LoadFailed> failures;
    auto subscription = window->on_window_event([&failures](const host::WindowEvent& event) {
      const auto* failed = std::get_if<host::LoadFailed>(&event);
      if (!failed) return host::EventVerdict::proceed;
      failures.push(*failed);
      return host::EventVerdict::prevent_default;
    });
    // A port nobody listens on: bound once to learn a free number, then closed again.
    auto socket = ObjectPtr<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    auto loopback = ObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto any_port = ObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    ASSERT_TRUE(g_socket_bind(socket.get(), any_port.get(), TRUE, nullptr));
    auto bound = ObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), nullptr));
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    socket.reset();
    const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/";

    // The handler cancels the first load when its response arrives; the engine's
    // interruption is not a failure. The refused connection that follows is the first
    // failure anyone hears of.
    ASSERT_TRUE(window->navigate("noxa-asset://localhost/blocked.html").has_value());
    ASSERT_TRUE(window->navigate(refused).has_value());
    const host::LoadFailed failed = failures.take();
    EXPECT_EQ(failed.address, refused);
    EXPECT_EQ(failed.kind, host::LoadFailed::Kind::network) << failed.description;
  });
}

TEST(Backend, CloseRequestsCanBePreventedAndCloseNeedsNoRequest) {
  run_application({}, [](Harness& harness) {
    auto main_window = harness.application->find_window("main");
    auto extra = harness.build(page_window("extra", "Extra"));
    ASSERT_TRUE(extra);
    Inbox<std::string> events;
    std::atomic<bool> keep_open = true;
    auto subscription = extra->on_window_event([&](const host::WindowEvent& event) {
      if (!std::holds_alternative<host::CloseRequested>(event)) return host::EventVerdict::proceed;
      events.push("close requested");
      return keep_open ? host::EventVerdict::prevent_default : host::EventVerdict::proceed;
    });
    auto request_close = [&] { harness.on_ui([&] { gtk_window_close(harness.application->gtk_window_for("extra")); }); };
    request_close();
    events.take();
    EXPECT_TRUE(harness.application->find_window("extra"));
    EXPECT_TRUE(extra->is_visible().value_or(false));

    keep_open = false;
    request_close();
    events.take();
    // The close went ahead in the same turn of the loop, so the next question sees it.
    EXPECT_FALSE(harness.application->find_window("extra"));
    const auto gone = std::unexpected(host::WindowError{host::WindowError::Kind::gone, "the window is gone"});
    EXPECT_EQ(extra->show(), host::WindowStatus(gone));
    EXPECT_EQ(extra->evaluate_script("1"), host::WindowStatus(gone));
    EXPECT_EQ(extra->current_address(), host::WindowResult<std::string>(gone));

    // close() destroys the window without asking anyone. (This one shares the main
    // window's web process.)
    auto related = page_window("third", "Third");
    related.related_to_label = "main";
    auto third = harness.build(related);
    ASSERT_TRUE(third);
    harness.next("ready", "third");
    auto third_subscription = third->on_window_event([&](const host::WindowEvent&) {
      events.push("third event");
      return host::EventVerdict::proceed;
    });
    ASSERT_TRUE(third->close().has_value());
    EXPECT_FALSE(harness.application->find_window("third"));
    EXPECT_TRUE(events.snapshot().empty());
    EXPECT_TRUE(main_window->is_visible().has_value());
  });
}

// Waits for the next ThemeChanged event of a window.
class ThemeEvents {
 public:
  explicit ThemeEvents(host::Window& window)
      : subscription_(window.on_window_event([this](const host::WindowEvent& event) {
          if (const auto* changed = std::get_if<host::ThemeChanged>(&event)) themes_.push(changed->theme);
          return host::EventVerdict::proceed;
        })) {}
  host::Theme next() { return themes_.take(); }

 private:
  Inbox<host::Theme> themes_;
  host::Subscription subscription_;
};

void set_gtk_setting(Harness& harness, const char* name, const char* text_value, gboolean flag_value) {
  harness.on_ui([&] {
    if (text_value) {
      g_object_set(gtk_settings_get_default(), name, text_value, nullptr);
    } else {
      g_object_set(gtk_settings_get_default(), name, flag_value, nullptr);
    }
  });
}

TEST(Backend, WithoutAPortalTheThemeFollowsGtksPreference) {
  run_application({}, [](Harness& harness) {
    harness.next("ready");
    auto window = harness.application->find_window("main");
    set_gtk_setting(harness, "gtk-theme-name", "Adwaita", FALSE);
    set_gtk_setting(harness, "gtk-application-prefer-dark-theme", nullptr, FALSE);
    EXPECT_EQ(harness.application->desktop_theme(), Result<host::Theme>(host::Theme::light));
    ThemeEvents events(*window);
    // Each change, in this order, flips the theme, so each must send one event.
    struct SettingCase {
      const char* name;
      const char* text_value;
      gboolean flag_value;
      host::Theme expected;
    };
    const SettingCase changes[] = {
        {"gtk-application-prefer-dark-theme", nullptr, TRUE, host::Theme::dark},
        {"gtk-application-prefer-dark-theme", nullptr, FALSE, host::Theme::light},
        {"gtk-theme-name", "Adwaita-dark", FALSE, host::Theme::dark},
        {"gtk-theme-name", "Adwaita", FALSE, host::Theme::light},
        {"gtk-theme-name", "HighContrast:dark", FALSE, host::Theme::dark},
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.name) + " = " + (change.text_value ? change.text_value : change.flag_value ? "true" : "false"));
      set_gtk_setting(harness, change.name, change.text_value, change.flag_value);
      EXPECT_EQ(events.next(), change.expected);
      EXPECT_EQ(window->theme(), host::WindowResult<host::Theme>(change.expected));
      EXPECT_EQ(harness.application->desktop_theme(), Result<host::Theme>(change.expected));
    }
  });
}

// A stand-in for the desktop's settings portal on the test's private bus, served from a
// thread of its own (with its own main context) under the portal's well-known name.
class FakeSettingsPortal {
 public:
  explicit FakeSettingsPortal(std::uint32_t scheme) : scheme_(scheme) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    started.get();
  }
  ~FakeSettingsPortal() {
    g_main_loop_quit(loop_.get());
    thread_.join();
  }
  void change(std::uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_.get(),
                                  nullptr,
                                  "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
  }

 private:
  static constexpr const char* INTROSPECTION = R"xml(
    <node><interface name="org.freedesktop.portal.Settings">
      <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
      <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
      <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    </interface></node>)xml";

  void serve(std::promise<void>& ready) {
    auto context = ObjectPtr<GMainContext>::adopt(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    loop_ = ObjectPtr<GMainLoop>::adopt(g_main_loop_new(context.get(), FALSE));
    CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    connection_ = ObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr,
        nullptr,
        nullptr));
    auto node = ObjectPtr<GDBusNodeInfo>::adopt(g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr));
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*,
           const char*,
           const char*,
           const char*,
           const char* method,
           GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) {
          const char* name_space = nullptr;
          const char* key = nullptr;
          g_variant_get(parameters, "(&s&s)", &name_space, &key);
          if (std::string_view(name_space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
            return;
          }
          GVariant* value = g_variant_new_uint32(static_cast<FakeSettingsPortal*>(self)->scheme_.load());
          // The older Read wraps the value in one more variant.
          if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        },
        nullptr,
        nullptr,
        {}};
    const guint registration = g_dbus_connection_register_object(
        connection_.get(), "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
    auto owned = VariantPtr::adopt(g_dbus_connection_call_sync(connection_.get(),
                                                               "org.freedesktop.DBus",
                                                               "/org/freedesktop/DBus",
                                                               "org.freedesktop.DBus",
                                                               "RequestName",
                                                               g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                               nullptr,
                                                               G_DBUS_CALL_FLAGS_NONE,
                                                               -1,
                                                               nullptr,
                                                               nullptr));
    ready.set_value();
    g_main_loop_run(loop_.get());
    g_dbus_connection_unregister_object(connection_.get(), registration);
    g_main_context_pop_thread_default(context.get());
  }

  std::atomic<std::uint32_t> scheme_;
  std::thread thread_;
  ObjectPtr<GMainLoop> loop_;
  ObjectPtr<GDBusConnection> connection_;
};

TEST(Backend, ThePortalsColourSchemeOutranksGtkAndItsChangesArrive) {
  FakeSettingsPortal portal(1);
  run_application({}, [&portal](Harness& harness) {
    harness.next("ready");
    auto window = harness.application->find_window("main");
    EXPECT_EQ(harness.application->desktop_theme(), Result<host::Theme>(host::Theme::dark));
    ThemeEvents events(*window);
    portal.change(2);
    EXPECT_EQ(events.next(), host::Theme::light);
    // A dark GTK theme does not override a portal that prefers light.
    set_gtk_setting(harness, "gtk-theme-name", "Adwaita-dark", FALSE);
    EXPECT_EQ(window->theme(), host::WindowResult<host::Theme>(host::Theme::light));
    // "No preference" hands the decision back to GTK.
    portal.change(0);
    EXPECT_EQ(events.next(), host::Theme::dark);
    set_gtk_setting(harness, "gtk-theme-name", "Adwaita", FALSE);
    EXPECT_EQ(events.next(), host::Theme::light);
    portal.change(1);
    EXPECT_EQ(events.next(), host::Theme::dark);
  });
}

std::string state_file_path() {
  return WindowStateKeeper::default_path(IDENTIFIER);
}

TEST(Backend, WindowStateIsSavedOnCloseAndRestoredForTheSameLabel) {
  run_application({.window_state = true}, [](Harness& harness) {
    harness.next("ready", "main");
    auto settings = page_window("state", "State window");
    auto window = harness.build(settings);
    ASSERT_TRUE(window);
    harness.next("ready", "state");
    const std::string window_id = run_command("xdotool search --sync --name '^State window$' | head -n 1");
    ASSERT_FALSE(window_id.empty());
    run_command("xdotool windowsize --sync " + window_id + " 720 560");
    // The size reaches the page once the engine has laid out the new size.
    const json inner = harness.settle(*window,
                                      "new Promise(done => { const check = () => innerWidth === 720 ? done([innerWidth, innerHeight])"
                                      " : addEventListener('resize', check, {once: true}); check(); })");
    EXPECT_EQ(inner["value"], (json{720, 560}));
    ASSERT_TRUE(window->close().has_value());

    std::ifstream file(state_file_path());
    std::stringstream text;
    text << file.rdbuf();
    auto records = window_state::parse(text.str());
    ASSERT_TRUE(records.has_value()) << text.str();
    ASSERT_TRUE(records->contains("state"));
    const auto& record = records->at("state");
    ASSERT_TRUE(record.size.has_value());
    EXPECT_EQ(record.size->width, 720);
    EXPECT_EQ(record.size->height, 560);

    auto again = harness.build(settings);
    ASSERT_TRUE(again);
    harness.next("ready", "state");
    const json restored = harness.settle(*again, "Promise.resolve([innerWidth, innerHeight])");
    EXPECT_EQ(restored["value"], (json{720, 560}));
  });
}

TEST(Backend, ADamagedWindowStateFileIsIgnoredWithOneLogLine) {
  const std::string path = state_file_path();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "{\"version\": 1, \"windows\": {\"main\": {\"width\": 1e300";
  // Standard error goes to a file for the life of the application.
  const std::string log_path = std::filesystem::path(path).parent_path() / "stderr.log";
  const int saved = ::dup(STDERR_FILENO);
  FILE* log = std::fopen(log_path.c_str(), "w");
  ::dup2(::fileno(log), STDERR_FILENO);
  run_application({.window_state = true}, [](Harness& harness) { harness.next("ready"); });
  ::dup2(saved, STDERR_FILENO);
  std::fclose(log);
  std::ifstream lines(log_path);
  int mentions = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[noxa-desktop] window state") != std::string::npos) ++mentions;
  }
  EXPECT_EQ(mentions, 1);
}

TEST(Backend, ASecondLaunchReachesTheFirstWithItsArgumentsAndDeepLinks) {
  Inbox<std::string> deep_links;
  host::Subscription deep_link_subscription;
  run_application({.single_instance = true}, [&](Harness& harness) {
    harness.next("ready");
    deep_link_subscription =
        harness.application->listen(host::DEEP_LINK_EVENT, [&](std::string_view payload) { deep_links.push(std::string(payload)); });
    const std::string program = program_arguments[0];
    // Without a deep link the launch raises no event; with one, exactly those addresses.
    EXPECT_EQ(std::system(("cd / && " + program + " --second-launch https://example.test/page").c_str()), 0);
    EXPECT_EQ(std::system(("cd /tmp && " + program + " --second-launch noxa://tickets/7 https://example.test/x NOXA://upper").c_str()), 0);
    EXPECT_EQ(harness.launches.take(), "/ --second-launch https://example.test/page");
    EXPECT_EQ(harness.launches.take(), "/tmp --second-launch noxa://tickets/7 https://example.test/x NOXA://upper");
    EXPECT_EQ(deep_links.take(), R"(["noxa://tickets/7","NOXA://upper"])");
  });
}

TEST(Backend, DesktopQueriesAndTheLauncherBadge) {
  run_application({}, [](Harness& harness) {
    harness.next("ready");
    auto display = harness.application->primary_display();
    ASSERT_TRUE(display.has_value()) << display.error();
    EXPECT_EQ(display->width, 1600);
    EXPECT_EQ(display->height, 1000);
    EXPECT_EQ(display->scale, 1);
    EXPECT_TRUE(harness.application->desktop_theme().has_value());
    EXPECT_TRUE(harness.application->find_window("main")->theme().has_value());
    EXPECT_TRUE(harness.application->unhide().has_value());

    Inbox<std::string> badges;
    ErrorSlot error;
    auto bus = ObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(bus);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(),
        nullptr,
        "com.canonical.Unity.LauncherEntry",
        "Update",
        nullptr,
        nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
          CharPtr text(g_variant_print(parameters, FALSE));
          static_cast<Inbox<std::string>*>(data)->push(text.get());
        },
        &badges,
        nullptr);
    // The subscription's match rule reaches the bus before any signal sent after this
    // round trip, so the badge below cannot overtake it.
    auto ping = VariantPtr::adopt(g_dbus_connection_call_sync(bus.get(),
                                                              "org.freedesktop.DBus",
                                                              "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus",
                                                              "GetId",
                                                              nullptr,
                                                              nullptr,
                                                              G_DBUS_CALL_FLAGS_NONE,
                                                              -1,
                                                              nullptr,
                                                              nullptr));
    ASSERT_TRUE(harness.application->set_badge(5).has_value());
    EXPECT_EQ(badges.take(), "('application://example.noxa.backendtest.desktop', {'count': <int64 5>, 'count-visible': <true>})");
    ASSERT_TRUE(harness.application->set_badge(std::nullopt).has_value());
    EXPECT_EQ(badges.take(), "('application://example.noxa.backendtest.desktop', {'count': <int64 0>, 'count-visible': <false>})");
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  });
}

TEST(Backend, NothingRunsOnTheUiThreadAfterTheLoopHasEnded) {
  run_application(
      {},
      [](Harness& harness) { harness.next("ready"); },
      [](Harness& harness) {
        EXPECT_FALSE(harness.application->post_to_ui([] { ADD_FAILURE() << "ran after the loop"; }).has_value());
        // A waiting question from another thread gets an error instead of hanging.
        std::thread asker([&] {
          auto answer = host::ask_ui<int>(*harness.application, []() -> Result<int> { return 1; });
          EXPECT_FALSE(answer.has_value());
        });
        asker.join();
      });
}

}  // namespace
}  // namespace noxa::platform

int main(int argc, char** argv) {
  noxa::platform::program_arguments = argv;
  if (argc >= 2 && std::string(argv[1]) == "--second-launch") {
    // The second instance: it hands its command line to the first and ends.
    auto builder = noxa::platform::configured_builder(argc, argv, nullptr, {.single_instance = true});
    auto application = builder->build(noxa::platform::test_manifest());
    return application ? (*application)->run() : 2;
  }
  // Each test process gets its own state folder, before GLib reads the variable.
  char state_home[] = "/tmp/noxa-backend-state-XXXXXX";
  const bool made = ::mkdtemp(state_home) != nullptr;
  if (made) ::setenv("XDG_STATE_HOME", state_home, 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (made) {
    std::error_code ignored;
    std::filesystem::remove_all(state_home, ignored);
  }
  // A filter that names no test must not pass as if it had run one.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) return 1;
  return status;
}

/*
 * Exercises dispatch_command against a fake application and compares the one answer a call
 * produces, along with what the call did to the window. A case builds an invocation around an
 * Answers collector, dispatches it with the fixture's pool and dependencies, then reads what has
 * arrived. so_far() is used where the answer must exist when dispatch returns, and wait_for()
 * where it may come from another thread. The cases share a strict order: the name is matched
 * first, then the caller is judged, and arguments are read last. The main window and the
 * dependencies are changed in the middle of some tests, so an address, flag or probe must be set
 * before the call it is meant for.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gate.hpp"

#include "answers.hpp"
#include "core/commands/commands.hpp"
#include "core/origin/caller_rules.hpp"
#include "core/text/page_scripts.hpp"
#include "host/platform_texts.hpp"
#include "support/fake_host.hpp"

namespace noxa::commands {
namespace {

using namespace noxa::commands::testing;
using noxa::testing::FakeApplication;
using noxa::testing::FakeLocation;
using noxa::testing::FakeWindow;

using noxa::testing::Gate;

// googletest builds a new fixture for each test, so a replaced dependency, a changed address or a
// recorded window operation never leaks from one test into the next.
class CommandSurface : public ::testing::Test {
 protected:
  CommandSurface() {
    dependencies_ = CommandDependencies::standard();
    // The default probe answers from a flag and notes that it ran. Tests that need a blocking or
    // throwing probe assign their own before they dispatch, and the rest of the standard
    // dependencies stay in place.
    dependencies_.is_reachable = [this] {
      probe_ran_ = true;
      return reachable_.load();
    };
  }

  // Dispatches one call from `caller` and answers its one answer. Without a frame the call
  // comes from the window's own top-level document.
  Answer call(std::string command,
              const std::string& arguments,
              std::shared_ptr<host::Window> caller,
              std::optional<host::CallerFrame> frame = std::nullopt) {
    // The collector belongs to this one call, so a late or second answer to an earlier call cannot
    // be mistaken for this one.
    Answers answers;
    auto invocation = make_invocation(std::move(command), arguments, std::move(caller), answers.responder());
    // An explicit frame replaces the one make_invocation set up. This lets a test give the window
    // one address and the calling document another, as happens with embedded frames and during
    // navigation.
    if (frame) invocation.frame = std::move(*frame);
    // This has to be EXPECT_TRUE: the ASSERT macros return from the function without a value,
    // which does not compile in a function that returns an Answer.
    EXPECT_TRUE(dispatch_command(application_, invocation, pool_, dependencies_));
    const auto arrived = answers.wait_for(1);
    EXPECT_EQ(arrived.size(), 1u);
    // front() on an empty list would be undefined behaviour, so a timeout becomes a rejection
    // whose text shows up in the caller's failed comparison.
    return arrived.empty() ? rejected("(no answer arrived)") : arrived.front();
  }

  // The fake runs its UI thread itself, so a test can block in wait_for() while UI work goes on.
  // It is declared before the window, which add_window() needs, and before the pool, which is
  // therefore destroyed first: ending a pool runs its queued calls, and those still use the
  // application.
  FakeApplication application_{FakeApplication::UiThread::own_thread};
  std::shared_ptr<FakeWindow> main_ = application_.add_window("main", "https://noxa.example/inbox");
  WorkerPool pool_;
  CommandDependencies dependencies_;
  // Atomic because reconnect runs the probe away from the dispatching thread, while the test
  // thread reads and resets these flags.
  std::atomic<bool> reachable_ = true;
  std::atomic<bool> probe_ran_ = false;
};

TEST_F(CommandSurface, NamesOutsideTheNineAreLeftToTheHostUnanswered) {
  // Near misses of real names: a changed case, a space before or after, an extra digit, a bare
  // prefix and the empty string. A match must cover the whole name exactly, without trimming or
  // case folding.
  for (const std::string name :
       {"noxa_Notify", "noxa_notify ", " noxa_notify", "NOXA_RECONNECT", "noxa_locate2", "noxa_badge", "", "noxa_"}) {
    SCOPED_TRACE(name);
    Answers answers;
    auto invocation = make_invocation(name, "{}", main_, answers.responder());
    EXPECT_FALSE(dispatch_command(application_, invocation, pool_, dependencies_));
    // A false return must leave the responder unsettled, because the host is then the one to
    // answer. Settling it here would use up the single answer.
    EXPECT_FALSE(invocation.responder.is_settled());
    EXPECT_TRUE(answers.so_far().empty());
  }
}

TEST_F(CommandSurface, InPlaceCommandsAreAnsweredBeforeDispatchReturns) {
  // Seven of the nine commands. The two left out, noxa_reconnect and noxa_locate, finish on worker
  // threads and are tested further down.
  for (const std::string name : {"noxa_notify",
                                 "noxa_set_badge",
                                 "noxa_call_ring",
                                 "noxa_call_ring_stop",
                                 "noxa_ring_answer",
                                 "noxa_media_readiness",
                                 "noxa_geo_readiness"}) {
    SCOPED_TRACE(name);
    Answers answers;
    auto invocation = make_invocation(name, "{}", main_, answers.responder());
    EXPECT_TRUE(dispatch_command(application_, invocation, pool_, dependencies_));
    // so_far() does not wait, so an answer handed to another thread would be missed and fail the
    // test. Only the number is checked: with empty arguments some of these answers are rejections,
    // such as the one for noxa_ring_answer from the main window, and a rejection counts as an
    // answer.
    EXPECT_EQ(answers.so_far().size(), 1u);
  }
}

// The address is what the window reports about itself. When a frame is given, its document is the
// one that gets judged, even if the window's address would be admitted.
struct CallerCase {
  std::string name;
  std::string address;
  std::optional<host::CallerFrame> frame;  // none: the window's own top-level document
  Answer expected;
};

TEST_F(CommandSurface, TheCallerCheckAdmitsTheProductAndTheLocalShellPageOnly) {
  const Answer admitted = resolved(nlohmann::ordered_json::parse(UNKNOWN_READINESS));
  // A refusal names the origin and not the full address, so the path is dropped. Port 8080 stays
  // in the text, while 443 disappears because it is the default for https. A data address has an
  // opaque origin, which is written as null. An address that does not parse has no origin to name
  // and gets a different message.
  const std::vector<CallerCase> cases = {
      {"the product origin", "https://noxa.example/inbox", std::nullopt, admitted},
      {"a product subdomain on another port", "https://app.noxa.example:8443/", std::nullopt, admitted},
      {"the local shell page", "noxa-asset://localhost/index.html", std::nullopt, admitted},
      {"a loopback look-alike of the local shell page",
       "http://noxa-asset.localhost/index.html",
       std::nullopt,
       rejected("origin not permitted: http://noxa-asset.localhost")},
      {"another origin on port 8080",
       "https://elsewhere.example:8080/x",
       std::nullopt,
       rejected("origin not permitted: https://elsewhere.example:8080")},
      {"another origin on the default port",
       "https://elsewhere.example:443/x",
       std::nullopt,
       rejected("origin not permitted: https://elsewhere.example")},
      {"the product host over http", "http://noxa.example/", std::nullopt, rejected("origin not permitted: http://noxa.example")},
      {"an embed host at the top level",
       "https://embed.video.example/v/1",
       std::nullopt,
       rejected("origin not permitted: https://embed.video.example")},
      {"an opaque origin", "data:text/html,hi", std::nullopt, rejected("origin not permitted: null")},
      {"an address that does not parse",
       "not a url",
       std::nullopt,
       rejected("could not read the calling webview's URL: the address \"not a url\" does not parse")},
      {"an embedded frame inside the product page",
       "https://noxa.example/inbox",
       host::CallerFrame{false, "https://embed.video.example/v/1"},
       rejected("origin not permitted: https://embed.video.example")},
      {"an embedded frame of the product itself",
       "https://noxa.example/inbox",
       host::CallerFrame{false, "https://noxa.example/frame"},
       rejected("origin not permitted: https://noxa.example")},
      // The web view has committed the product's page, but the call comes from the embed
      // page that asked to go there and has not gone yet.
      {"a leaving top-level document after the product committed",
       "https://noxa.example/tickets/7",
       host::CallerFrame{true, "https://embed.video.example/race"},
       rejected("origin not permitted: https://embed.video.example")},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // The check reads the window's address at the time of the call, so it must be set before
    // dispatching. Cases without a frame depend on it entirely.
    main_->set_address(each.address);
    // Media readiness is called with empty arguments and still succeeds for an admitted caller, so
    // the outcome here turns on the caller alone.
    EXPECT_EQ(call("noxa_media_readiness", "{}", main_, each.frame), each.expected);
  }
}

TEST_F(CommandSurface, AnUnreadableCallerAddressIsReportedWithItsReason) {
  // Here the query itself fails, unlike an address that arrives but does not parse. The window's
  // own reason follows the same fixed prefix.
  main_->fail(FakeWindow::Operation::current_address, "the web view is gone");
  EXPECT_EQ(call("noxa_geo_readiness", "{}", main_), rejected("could not read the calling webview's URL: the web view is gone"));
  // A null window is legitimate input and must lead to a rejection with a reason, never to a
  // dereference.
  EXPECT_EQ(call("noxa_geo_readiness", "{}", nullptr), rejected("could not read the calling webview's URL: the window is gone"));
}

TEST_F(CommandSurface, TheCallerIsTestedBeforeItsArgumentsAreRead) {
  // A frame that may not call cannot make the shell parse what it sent, however large or
  // malformed: it hears the refusal alone.
  main_->set_address("https://elsewhere.example:8080/");
  const std::string refused = "origin not permitted: https://elsewhere.example:8080";
  // The arguments in these calls are each wrong in a different way: a fraction, broken JSON, an
  // empty body, a negative timeout. An answer that mentioned any of that would show that they were
  // read before the caller was judged.
  EXPECT_EQ(call("noxa_set_badge", R"({"count":2.5})", main_), rejected(refused));
  EXPECT_EQ(call("noxa_set_badge", "{not json", main_), rejected(refused));
  EXPECT_EQ(call("noxa_notify", R"({"payload":{"title":"t","body":""}})", main_), rejected(refused));
  // A refused location call wraps the text in locate_error, while the other commands answer with
  // the bare text. A page that reads location errors relies on that shape.
  EXPECT_EQ(call("noxa_locate", R"({"payload":{"timeoutMs":-1}})", main_), rejected(locate_error(1, refused)));
  EXPECT_EQ(call("noxa_reconnect", "{not json", main_), rejected(refused));
  // The ring card's answer is judged by the window and document that call, before its
  // arguments too: any other caller hears the refusal, whatever it sent.
  const std::string not_the_card = "only the ring window may answer a call";
  const auto card = application_.add_window("ring", "noxa-asset://localhost/ring.html");
  main_->set_address("https://noxa.example/");
  // The arguments are well formed and the main window is on the product origin, so the refusal can
  // only come from this not being the ring window.
  EXPECT_EQ(call("noxa_ring_answer", R"({"callId":"c","action":"accept"})", main_), rejected(not_the_card));
  EXPECT_EQ(call("noxa_ring_answer", "{}", main_), rejected(not_the_card));
  EXPECT_EQ(call("noxa_ring_answer", "{not json", main_), rejected(not_the_card));
  // The right window with the wrong document: a frame embedded in the card is refused as well.
  EXPECT_EQ(call("noxa_ring_answer", "{}", card, host::CallerFrame{false, "https://other.test/"}), rejected(not_the_card));
  // The reverse case, the card's address reported from the main window. Window and document must
  // both match, so neither is enough alone.
  EXPECT_EQ(call("noxa_ring_answer", "{}", main_, host::CallerFrame{true, "noxa-asset://localhost/ring.html"}), rejected(not_the_card));
  EXPECT_EQ(call("noxa_ring_answer", "{}", card, host::CallerFrame{true, "noxa-asset://localhost/ring.html"}),
            rejected("invalid argument `callId` of command `noxa_ring_answer`: the key is missing"))
      << "the card's own page is told about its arguments";

  // An admitted caller is told about its arguments.
  main_->set_address("https://noxa.example/");
  EXPECT_EQ(call("noxa_set_badge", R"({"count":2.5})", main_),
            rejected("invalid argument `count` of command `noxa_set_badge`: expected an integer or null, got 2.5"));
  // Broken JSON is rejected before any argument can be picked out of it, which is why this message
  // names neither an argument nor the command.
  EXPECT_EQ(call("noxa_set_badge", "{not json", main_), rejected("the arguments are not valid JSON"));
  // A bad argument to noxa_locate is answered with plain text, unlike the refusal above, which
  // goes through locate_error. The message names the field inside the payload as well as the
  // payload.
  EXPECT_EQ(call("noxa_locate", R"({"payload":{"timeoutMs":-1}})", main_),
            rejected("invalid argument `payload` of command `noxa_locate`: field `timeoutMs`: expected an unsigned "
                     "integer or null, got -1, which is negative"));
}

TEST_F(CommandSurface, WhatThePageSideRefusesByTheFrameIsWhatTheDispatcherAnswers) {
  // The web process extension answers these calls itself, from caller_rules(), and never
  // sends them over: the page must hear exactly what dispatch_command would have said.
  const host::CallerRules rules = caller_rules();
  // Vector equality also compares order, so the rules must list the commands exactly as
  // COMMAND_NAMES does.
  EXPECT_EQ(rules.commands, std::vector<std::string>(COMMAND_NAMES.begin(), COMMAND_NAMES.end()));
  EXPECT_EQ(rules.location_command, "noxa_locate");
  struct Caller {
    std::string name;
    std::string web_view_address;
    std::optional<host::CallerFrame> frame;  // none: the web view's own top-level document
    // Holds for eight of the commands. noxa_ring_answer follows a stricter rule, which is worked
    // out in the loop below.
    bool refused_by_frame;
  };
  const std::vector<Caller> callers = {
      {"a frame of another origin", "https://noxa.example/inbox", host::CallerFrame{false, "https://other.test/frame"}, true},
      {"a frame of the product itself", "https://noxa.example/inbox", host::CallerFrame{false, "https://noxa.example/frame"}, true},
      {"a srcdoc frame", "https://noxa.example/inbox", host::CallerFrame{false, "about:srcdoc"}, true},
      {"a frame whose address does not parse", "https://noxa.example/inbox", host::CallerFrame{false, ""}, true},
      {"an embed page at the top", "https://embed.video.example/v/1", std::nullopt, true},
      {"a page on another port", "https://elsewhere.example:8080/x", std::nullopt, true},
      {"a data document at the top", "data:text/html,hi", std::nullopt, true},
      {"the asset host over http", "http://noxa-asset.localhost/index.html", std::nullopt, true},
      {"the product page", "https://noxa.example/inbox", std::nullopt, false},
      {"a product subdomain on another port", "https://app.noxa.example:8443/", std::nullopt, false},
      {"the product host with a trailing dot", "https://noxa.example./", std::nullopt, false},
      {"the local shell page", "noxa-asset://localhost/index.html", std::nullopt, false},
  };
  for (const auto& caller : callers) {
    main_->set_address(caller.web_view_address);
    // Without a frame the caller is the top-level document at the window's own address, so both
    // sides of the comparison are given the same frame.
    const host::CallerFrame frame = caller.frame.value_or(host::CallerFrame{true, caller.web_view_address});
    for (const std::string_view name : COMMAND_NAMES) {
      SCOPED_TRACE(caller.name + ", " + std::string(name));
      // The card's answer is refused to all but the local shell page at the top (whose window
      // only the handler knows); the others by the product's and the shell page's rules.
      const bool on_shell_page = frame.is_top_level && frame.document_address.starts_with("noxa-asset://localhost/");
      // The product page shows the difference: its refused_by_frame is false, yet its
      // noxa_ring_answer is refused because it is not the shell page. Twelve callers and nine
      // commands give 108 pairs, of which 75 are refused: eight callers for all nine commands, and
      // three product addresses for the ring answer.
      const bool refused = name == "noxa_ring_answer" ? !on_shell_page : caller.refused_by_frame;
      const auto refusal =
          origin::refusal_by_frame(rules,
                                   name,
                                   frame.is_top_level ? origin::CallingFrame::top_level_document : origin::CallingFrame::embedded_frame,
                                   frame.document_address);
      EXPECT_EQ(refusal.has_value(), refused);
      // Only refused pairs are dispatched, so no command gets as far as doing its work here. The
      // refusal is JSON text and is parsed before comparing, which covers both the bare strings
      // and the structured location error.
      if (refusal) EXPECT_EQ(call(std::string(name), "{}", main_, frame), rejected(nlohmann::ordered_json::parse(*refusal)));
    }
  }
}

TEST_F(CommandSurface, OnTheUiThreadTheCallerAddressIsAnsweredInPlace) {
  // Here the test's own thread is the UI thread and nothing drains the queue, so any
  // question posted to the UI thread would never be answered.
  FakeApplication application(FakeApplication::UiThread::drained_by_test);
  const auto main = application.add_window("main", "noxa-asset://localhost/index.html");
  Answers answers;
  auto invocation = make_invocation("noxa_media_readiness", "{}", main, answers.responder());
  EXPECT_TRUE(dispatch_command(application, invocation, pool_, dependencies_));
  // wait_for() would be of no use here, since nothing runs the queue while this thread waits. The
  // answer has to exist already.
  const auto arrived = answers.so_far();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived.front().value.dump(), UNKNOWN_READINESS);
  EXPECT_EQ(application.queued_ui_tasks(), 0u);
}

TEST_F(CommandSurface, ACallIdIsCutToTwoHundredAndFiftySixBytesWhereverItIsBound) {
  // 200 two-byte characters and a tail: the cut falls between characters, after the 128th.
  std::string long_id;
  // The id comes to 404 bytes: 200 characters of two bytes and a four-byte tail. The limit of 256
  // bytes leaves 128 whole characters, which is what the kept string below holds.
  for (int index = 0; index < 200; ++index) long_id += "\u00e9";
  long_id += "tail";
  std::string kept;
  for (int index = 0; index < 128; ++index) kept += "\u00e9";
  const auto ring_payload = [](const std::string& id) {
    return nlohmann::json{{"payload", {{"callId", id}, {"title", "Ana"}, {"body", "Incoming call"}}}}.dump();
  };
  // A stop takes callId at the top level of its arguments, while a ring carries it inside payload.
  // Both places have to apply the same cut.
  const auto stop_arguments = [](const std::string& id) { return nlohmann::json{{"callId", id}}.dump(); };

  ASSERT_EQ(call("noxa_call_ring", ring_payload(long_id), main_),
            resolved(nlohmann::ordered_json::parse(R"({"ringing":true,"raised":true,"notified":true,"reason":null})")));
  ASSERT_EQ(application_.built_windows().size(), 1u);
  // The card learns about the call from its first initialisation script. The payload's body
  // arrives under the key kind, an avatar that was not given becomes null, and the keys are in
  // alphabetical order, so the comparison depends on the exact text.
  EXPECT_EQ(application_.built_windows().back().initialisation_scripts.front(),
            "window.__NOXA_RING__ = {\"avatar\":null,\"callId\":\"" + kept + "\",\"kind\":\"Incoming call\",\"title\":\"Ana\"};");
  // The stop is cut the same way, so the page's own long id still settles its ring...
  EXPECT_EQ(call("noxa_call_ring_stop", stop_arguments(long_id + " and more"), main_),
            resolved(nlohmann::ordered_json::parse(R"({"settled":true,"stillRinging":null})")));
  // ... and the id a stop reports is the kept one.
  ASSERT_TRUE(call("noxa_call_ring", ring_payload(long_id), main_).resolved);
  // An id that matches nothing leaves the ring alone, and the answer names the call that is still
  // ringing.
  EXPECT_EQ(call("noxa_call_ring_stop", stop_arguments("other"), main_),
            resolved(nlohmann::ordered_json{{"settled", false}, {"stillRinging", kept}}));
}

TEST_F(CommandSurface, ReadinessRecordsKeepTheirKeysInOrder) {
  dependencies_.media_readiness = [] { return readiness::Readiness::missing_keys({"NSMicrophoneUsageDescription"}, "the reason"); };
  dependencies_.geo_readiness = [] { return readiness::Readiness::ready(); };
  // The dumped text is compared because it fixes the order of the keys as well as their values. In
  // the ready record below, missing and reason are left out altogether instead of being null.
  EXPECT_EQ(call("noxa_media_readiness", "{}", main_).value.dump(),
            R"({"state":"missing","missing":["NSMicrophoneUsageDescription"],"reason":"the reason"})");
  EXPECT_EQ(call("noxa_geo_readiness", "{}", main_).value.dump(), R"({"state":"ready"})");
  // The sample is reported as soon as the location is started, so this handler must be installed
  // before the locate call.
  application_.fake_location().on_start([](FakeLocation& location) {
    // Speed is set to zero while altitude and heading are left unset. The answer must keep them
    // apart: 0.0 for a measured zero and null for a value that was not measured.
    location.report_sample({.latitude = 52.5, .longitude = 13.25, .accuracy_m = 35.5, .speed_mps = 0, .timestamp_ms = 1700000000000.5});
  });
  EXPECT_EQ(call("noxa_locate", R"({"payload":{}})", main_).value.dump(),
            R"({"lat":52.5,"lng":13.25,"accuracyM":35.5,"altitudeM":null,"altitudeAccuracyM":null,"headingDeg":null,)"
            R"("speedMps":0.0,"timestampMs":1700000000000.5})");
}

TEST_F(CommandSurface, ReconnectAnswersByTheProbeAndRoutesTheMainWindowOnlyWhenReachable) {
  using Operation = FakeWindow::Operation;
  enum class Probe { reachable, unreachable, throws };
  // One row gives the state of the window, the result of the probe, and everything the call may
  // have changed as a consequence.
  struct ReconnectCase {
    std::string name;
    std::string address;
    bool visible, minimised, focused;
    Probe probe;
    Answer expected;
    bool probe_runs;
    // What the call made the window do (queries left out), the scripts it evaluated, the
    // addresses it loaded natively, and how often it un-hid the application.
    std::vector<Operation> moves;
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
    std::size_t unhides;
  };
  const std::string offline_page = "noxa-asset://localhost/index.html";
  const std::string origin = "https://noxa.example/";
  const std::vector<Operation> brought_forward = {Operation::unminimise, Operation::show, Operation::focus};
  // In front of the user, the window is brought forward and routed; a window the user hid
  // or minimised is routed where it is, and neither shown nor focused. The offline page is
  // no product page, so its route is a native load rather than a script; a product page
  // hears the address.
  const std::vector<ReconnectCase> cases = {
      {"visible offline page",
       offline_page,
       true,
       false,
       false,
       Probe::reachable,
       resolved(true),
       true,
       {Operation::unminimise, Operation::show, Operation::focus, Operation::evaluate_script, Operation::navigate},
       {},
       {origin},
       1},
      {"hidden offline page",
       offline_page,
       false,
       false,
       false,
       Probe::reachable,
       resolved(true),
       true,
       {Operation::evaluate_script, Operation::navigate},
       {},
       {origin},
       0},
      {"minimised offline page",
       offline_page,
       true,
       true,
       false,
       Probe::reachable,
       resolved(true),
       true,
       {Operation::evaluate_script, Operation::navigate},
       {},
       {origin},
       0},
      {"a product page",
       "https://noxa.example/inbox",
       true,
       false,
       true,
       Probe::reachable,
       resolved(true),
       true,
       {Operation::unminimise, Operation::show, Operation::focus, Operation::evaluate_script},
       {text::navigate_script(origin)},
       {},
       1},
      {"unreachable", offline_page, true, false, false, Probe::unreachable, resolved(false), true, {}, {}, {}, 0},
      {"a refused page runs no probe",
       "https://elsewhere.example:8080/",
       true,
       false,
       false,
       Probe::reachable,
       rejected("origin not permitted: https://elsewhere.example:8080"),
       false,
       {},
       {},
       {},
       0},
      {"a probe that fails",
       offline_page,
       true,
       false,
       false,
       Probe::throws,
       rejected("the reachability probe could not run: the resolver fell over"),
       true,
       {},
       {},
       {},
       0},
  };
  // Returns what was added to a log after a snapshot of its size. With three entries before the
  // call and eight after it, the result is the last five.
  const auto since = []<typename Item>(const std::vector<Item>& all, std::size_t before) {
    return std::vector<Item>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    main_->set_address(each.address);
    main_->set_flags(each.visible, each.minimised, each.focused);
    probe_ran_ = false;
    // The outcome is captured by value, so this probe does not depend on the loop variable. It
    // replaces the previous row's probe, whose call has already been answered.
    dependencies_.is_reachable = [this, probe = each.probe] {
      probe_ran_ = true;
      if (probe == Probe::throws) throw std::runtime_error("the resolver fell over");
      return probe == Probe::reachable;
    };
    // The window and the application are shared by all rows and their logs keep growing, so each
    // row is measured from the sizes noted here.
    const std::size_t unhides_before = application_.unhide_count();
    const std::size_t operations_before = main_->operations().size();
    const std::size_t scripts_before = main_->evaluated_scripts().size();
    const std::size_t navigations_before = main_->navigations().size();
    EXPECT_EQ(call("noxa_reconnect", "{}", main_), each.expected);
    // An answer does not show that the UI thread has finished with the window. Reading the logs
    // before it is idle could miss the last moves.
    application_.wait_until_ui_idle();
    EXPECT_EQ(probe_ran_.load(), each.probe_runs);
    std::vector<Operation> moves;
    for (const auto operation : since(main_->operations(), operations_before)) {
      const bool is_query = operation == Operation::is_visible || operation == Operation::is_minimised ||
                            operation == Operation::is_focused || operation == Operation::current_address;
      // Queries are dropped so that asking for the window's state more or less often does not
      // break the expected sequence. The order of the real moves still counts.
      if (!is_query) moves.push_back(operation);
    }
    EXPECT_EQ(moves, each.moves);
    EXPECT_EQ(since(main_->evaluated_scripts(), scripts_before), each.scripts);
    EXPECT_EQ(since(main_->navigations(), navigations_before), each.navigations);
    EXPECT_EQ(application_.unhide_count() - unhides_before, each.unhides);
  }
}

TEST_F(CommandSurface, AReconnectWhoseProbeBlocksDoesNotHoldTheDeliveringThread) {
  // The gate is local but the probes run on the fixture's pool. Waiting below for all the answers
  // also makes sure that every probe has passed the gate before it goes out of scope.
  Gate probe;
  dependencies_.is_reachable = [&probe] {
    probe.wait();
    return true;
  };
  constexpr std::size_t CALLS = 6;
  Answers answers;
  for (std::size_t index = 0; index < CALLS; ++index) {
    auto invocation = make_invocation("noxa_reconnect", "{}", main_, answers.responder());
    // If dispatch ran the probe on this thread, the first call would block here for good, because
    // the gate is opened only after the loop.
    ASSERT_TRUE(dispatch_command(application_, invocation, pool_, dependencies_));
  }
  // Every dispatch has returned while every probe is still held at the gate.
  EXPECT_TRUE(answers.so_far().empty());
  probe.open();
  const auto arrived = answers.wait_for(CALLS);
  ASSERT_EQ(arrived.size(), CALLS);
  for (const auto& answer : arrived) EXPECT_EQ(answer, resolved(true));
}

TEST_F(CommandSurface, ACallThePoolCannotTakeIsStillAnsweredOnceAndLocationNeverWaitsForIt) {
  // The fake replies with an authorization status and no sample, so the location call ends in a
  // rejection. That is enough to show it was answered while the command pool was stuck.
  application_.fake_location().on_start([](FakeLocation& location) { location.report_authorization(2); });
  // Declared outside the inner scope because the reconnect is answered while the pool is being
  // destroyed, and the collector has to be alive then.
  Answers answers;
  {
    Gate held;  // outlives the pool, whose only worker waits at it
    auto pool = std::make_unique<WorkerPool>(WorkerPool::Limits{.maximum_threads = 1});
    // Takes the only worker, so the reconnect that follows can do no more than queue.
    ASSERT_TRUE(pool->spawn([&held] { held.wait(); }));
    auto reconnect = make_invocation("noxa_reconnect", "{}", main_, answers.responder());
    ASSERT_TRUE(dispatch_command(application_, reconnect, *pool, dependencies_));
    // Location calls park on the broker's own workers, so a full command pool holds none.
    auto locate = make_invocation("noxa_locate", R"({"payload":{}})", main_, answers.responder());
    ASSERT_TRUE(dispatch_command(application_, locate, *pool, dependencies_));
    const auto first = answers.wait_for(1);
    ASSERT_EQ(first.size(), 1u);
    // The location call was dispatched second but is answered first. If it needed the command
    // pool, it would sit behind the reconnect and nothing would arrive.
    EXPECT_EQ(first[0], rejected(locate_error(1, std::string(platform_texts::location_not_allowed()))));
    // This must come before the scope ends. The pool is destroyed before the gate and its only
    // worker is still waiting, so the queued reconnect could not run with the gate closed.
    held.open();
  }  // Ending the pool runs the queued call.
  const auto arrived = answers.wait_for(2);
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[1], resolved(true));
}

}  // namespace
}  // namespace noxa::commands

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ring/ring.hpp"
#include "core/text/page_scripts.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::ring {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::logged_by;
using Operation = FakeWindow::Operation;
using namespace std::chrono_literals;

commands::CallRingPayload ring_of(std::string call_id, std::string title = "Ana Lima") {
  commands::CallRingPayload payload;
  payload.call_id = std::move(call_id);
  payload.title = std::move(title);
  payload.body = "Incoming video call";
  return payload;
}

std::size_t threads_of_this_process() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The active ring as the lock shows it: the watchdog thread may change it at any moment.
std::optional<ActiveRing> active_of(RingState& state) {
  std::lock_guard lock(state.mutex);
  return state.active;
}

// A bounded wait for something another thread does.
template <typename Probe>
bool eventually(Probe probe) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (probe()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return probe();
}

TEST(RingNormalisation, KeepsWhatTheCardAndTheNotificationMayShow) {
  auto payload = ring_of("  abc  ", "  " + std::string(121, 'N'));
  payload.avatar_url = "https://noxa.example/a.png";
  payload.accept_label = "Accept";
  payload.decline_label = " ";
  payload.can_answer = true;
  payload.href = "/calls/1";
  auto ring = normalise(payload);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->call_id, "abc");
  EXPECT_EQ(ring->title, std::string(119, 'N') + "…");
  EXPECT_EQ(ring->avatar, std::optional<std::string>("https://noxa.example/a.png"));
  EXPECT_FALSE(ring->buttons) << "a blank decline label means no buttons";
  EXPECT_EQ(ring->target->href(), "https://noxa.example/calls/1");
  EXPECT_TRUE(ring->silent);

  payload.avatar_url = "https://x/" + std::string(200, 'a');
  EXPECT_FALSE(normalise(payload)->avatar) << "the caller picture keeps to its own rules (CallerPicture)";
  payload.decline_label = "Decline";
  payload.sound = true;
  EXPECT_EQ(normalise(payload)->buttons, (std::optional<std::pair<std::string, std::string>>{{"Accept", "Decline"}}));
  EXPECT_FALSE(normalise(payload)->silent);
  payload.can_answer = false;
  EXPECT_FALSE(normalise(payload)->buttons);

  EXPECT_EQ(normalise(ring_of(" \t ")).error(), "a ring needs a callId");
  EXPECT_EQ(normalise(ring_of("c", "  ")).error(), "a ring needs a title");
}

TEST(CallerPicture, IsAnHttpsAddressOnANamedHostKeptWholeOrNotAtAll) {
  struct Case {
    std::string name;
    std::optional<std::string> given;
    std::optional<std::string> kept;
  };
  const std::string content_network = "https://images.cdn.example/caller/7.jpg?signature=";
  // Up to the limit the address is kept as the page wrote it; one character more and the
  // whole address is dropped, where it used to be cut into another address.
  const std::string longest = content_network + std::string(CALLER_PICTURE_LIMIT - content_network.size(), 's');
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"blank", "  ", std::nullopt},
      {"an https address", " https://noxa.example/a.png ", "https://noxa.example/a.png"},
      {"a scheme in capitals, serialised", "HTTPS://Noxa.Example/a.png", "https://noxa.example/a.png"},
      {"a signed address of 1,500 characters",
       content_network + std::string(1500 - content_network.size(), 's'),
       content_network + std::string(1500 - content_network.size(), 's')},
      {"the longest address kept", longest, longest},
      {"one character over the limit", longest + "s", std::nullopt},
      // 2,048 characters as written, but the last one is percent-encoded into six.
      {"a serialisation over the limit",
       content_network + std::string(CALLER_PICTURE_LIMIT - content_network.size() - 1, 's') + "é",
       std::nullopt},
      {"plain http", "http://noxa.example/a.png", std::nullopt},
      {"a file", "file:///etc/passwd", std::nullopt},
      {"inline data", "data:image/png;base64,iVBORw0KGgo=", std::nullopt},
      {"a script address", "javascript:alert(1)", std::nullopt},
      {"a relative address", "/a.png", std::nullopt},
      {"not an address", "https://", std::nullopt},
      {"loopback by IPv4", "https://127.0.0.1/a.png", std::nullopt},
      {"loopback in a short IPv4 form", "https://127.1/a.png", std::nullopt},
      {"a private IPv4 address", "https://192.168.1.10/a.png", std::nullopt},
      {"an IPv6 address", "https://[::1]/a.png", std::nullopt},
      {"localhost", "https://localhost/a.png", std::nullopt},
      {"localhost with its trailing dot", "https://LOCALHOST./a.png", std::nullopt},
      {"a name under localhost", "https://noxa-asset.localhost/a.png", std::nullopt},
      {"a single-label name", "https://intranet/a.png", std::nullopt},
      {"a single label with a trailing dot", "https://intranet./a.png", std::nullopt},
      {"a named host with a port", "https://noxa.example:8443/a.png", "https://noxa.example:8443/a.png"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(caller_picture(each.given), each.kept);
  }
}

struct RingFixture : ::testing::Test {
  FakeApplication application;
  std::shared_ptr<FakeWindow> main = application.add_window("main", "https://noxa.example/inbox");
  testing::FakeNotifications& desktop = application.fake_notifications();

  void SetUp() override { application.state().add(std::make_shared<RingState>(std::chrono::milliseconds(50))); }

  nlohmann::ordered_json ring(std::string call_id) {
    auto answer = call_ring(application, ring_of(std::move(call_id)));
    EXPECT_TRUE(answer);
    return answer.value_or(nullptr);
  }
  std::shared_ptr<FakeWindow> card() { return application.window("ring"); }
};

using Ringing = RingFixture;

TEST_F(Ringing, OneCallRingsAtATimeAndOnlyItsStopSettlesIt) {
  EXPECT_EQ(ring("A").dump(), R"({"ringing":true,"raised":true,"notified":true,"reason":null})");
  EXPECT_EQ(ring("A").dump(), R"({"ringing":true,"raised":false,"notified":false,"reason":"this call is already ringing"})");
  EXPECT_EQ(desktop.sent().size(), 1u) << "a repeat posts nothing";
  ASSERT_TRUE(card());
  const auto card_settings = application.built_windows().back();
  EXPECT_EQ(
      card_settings.initialisation_scripts,
      std::vector<std::string>{R"(window.__NOXA_RING__ = {"avatar":null,"callId":"A","kind":"Incoming video call","title":"Ana Lima"};)"});

  std::string logged = logged_by([&] { EXPECT_TRUE(ring("B")["ringing"].get<bool>()); });
  EXPECT_EQ(logged, "[noxa-desktop] ring \"A\" displaced by \"B\"\n");
  EXPECT_EQ(application.built_windows().size(), 1u) << "A's card is shown again, not rebuilt";
  const auto reshown = card()->operations();
  ASSERT_GE(reshown.size(), 3u);
  EXPECT_EQ(std::vector<Operation>(reshown.end() - 3, reshown.end()),
            (std::vector<Operation>{Operation::show_without_focus, Operation::set_always_on_top, Operation::stay_above}));

  EXPECT_EQ(stop_ring(application, "A").dump(), R"({"settled":false,"stillRinging":"B"})");
  EXPECT_TRUE(card()->is_shown());
  EXPECT_EQ(stop_ring(application, "B").dump(), R"({"settled":true,"stillRinging":null})");
  // Put away, not destroyed: hidden, its page unloaded.
  EXPECT_FALSE(card()->is_shown());
  EXPECT_FALSE(card()->is_closed());
  EXPECT_EQ(card()->navigations(), std::vector<std::string>{"about:blank"});
  EXPECT_EQ(stop_ring(application, "B").dump(), R"({"settled":false,"stillRinging":null})");
  application.run_ui_tasks();
  // Raised for both rings, released once.
  const auto operations = main->operations();
  EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::show_without_focus), 2);
  EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::focus), 0) << "a ring never takes the keyboard";
  EXPECT_EQ(main->always_on_top(), false);
}

TEST_F(Ringing, AWindowInFrontGetsTheCardButNoNotification) {
  main->set_flags(true, false, true);
  EXPECT_EQ(ring("A").dump(),
            R"({"ringing":true,"raised":true,"notified":false,"reason":"NOXA was focused; the incoming-call card is already on screen"})");
  EXPECT_TRUE(desktop.sent().empty());
  EXPECT_TRUE(card());
  struct Case {
    bool visible, minimised, focused, in_front;
  };
  for (const auto& each :
       std::vector<Case>{{true, false, true, true}, {false, false, true, false}, {true, true, true, false}, {true, false, false, false}}) {
    main->set_flags(each.visible, each.minimised, each.focused);
    EXPECT_EQ(main_window_in_front(application), each.in_front);
  }
  main->fail(Operation::is_focused, "no answer");
  main->set_flags(true, false, true);
  EXPECT_FALSE(main_window_in_front(application)) << "a failed query counts against";
}

TEST_F(Ringing, TheWatchdogReleasesOnlyItsOwnGeneration) {
  // A then B: A's watchdog finds B and does nothing; B's releases B.
  ring("A");
  ring("B");
  // The watchdog closes the card through the UI thread, which this test drains.
  ASSERT_TRUE(application.run_ui_tasks_until([&] { return !active_of(*ring_state(application)) && !card()->is_shown(); }, 4s));
  EXPECT_EQ(stop_ring(application, "B").dump(), R"({"settled":false,"stillRinging":null})");
  EXPECT_FALSE(card()->is_shown());

  // Stop A, ring A again: the first ring's watchdog fires while the second ring of the same
  // id stands, and must leave it alone. The timer's queue shows when the first has run.
  auto state = std::make_shared<RingState>(std::chrono::seconds(2));
  FakeApplication other;
  other.add_window("main", "https://noxa.example/");
  other.state().add(state);
  ASSERT_TRUE(call_ring(other, ring_of("A")));
  EXPECT_TRUE(stop_ring(other, "A")["settled"].get<bool>());
  std::this_thread::sleep_for(1s);  // the second ring starts a second after the first
  ASSERT_TRUE(call_ring(other, ring_of("A")));
  const auto second = active_of(*state)->generation;
  ASSERT_TRUE(eventually([&] { return state->watchdogs.waiting() <= 1; }));
  ASSERT_EQ(state->watchdogs.waiting(), 1u) << "the machine was too slow to tell the two watchdogs apart";
  ASSERT_TRUE(active_of(*state));
  EXPECT_EQ(active_of(*state)->generation, second);
  EXPECT_TRUE(stop_ring(other, "A")["settled"].get<bool>());
}

TEST_F(Ringing, AWatchdogThatFiresLogsAndReleases) {
  const std::string logged = logged_by([&] {
    ring("lost");
    ASSERT_TRUE(application.run_ui_tasks_until([&] { return card() && !card()->is_shown(); }, 4s));
  });
  EXPECT_NE(logged.find("[noxa-desktop] ring \"lost\" was never stopped by the page; releasing the window\n"), std::string::npos) << logged;
  // The watchdog posts the release after the card has closed.
  EXPECT_TRUE(application.run_ui_tasks_until([&] { return !main->always_on_top(); }, 4s));
}

TEST_F(Ringing, ACardThatLostItsWebProcessEndsItsRingAsTheWatchdogWould) {
  ring("A");
  application.run_ui_tasks();
  ASSERT_TRUE(main->always_on_top());
  const std::string logged = logged_by([&] {
    // The engine tells the card while it is inside its own notification: nothing is closed
    // until that has returned.
    card()->emit(host::WebProcessEnded{"it crashed or was killed"});
    EXPECT_FALSE(card()->is_closed());
    ASSERT_TRUE(application.run_ui_tasks_until([&] { return card()->is_closed() && !main->always_on_top(); }, 4s));
  });
  EXPECT_EQ(logged, "[noxa-desktop] ring \"A\" ended: its card lost its web process (it crashed or was killed); releasing the window\n");
  EXPECT_FALSE(active_of(*ring_state(application)));
  EXPECT_EQ(stop_ring(application, "A").dump(), R"({"settled":false,"stillRinging":null})");

  // A card with no ring (the demo's) is closed and nothing is logged.
  open_ring_card(application, RingCardData{"demo", "Ana Lima", "Incoming video call", std::nullopt});
  const auto demo = card();
  ASSERT_TRUE(demo && !demo->is_closed());
  EXPECT_EQ(logged_by([&] {
              demo->emit(host::WebProcessEnded{"it crashed or was killed"});
              ASSERT_TRUE(application.run_ui_tasks_until([&] { return demo->is_closed(); }, 4s));
            }),
            "");
}

TEST_F(Ringing, TheNextCallShowsTheCardAnEarlierCallPutAway) {
  ring("A");
  EXPECT_TRUE(stop_ring(application, "A")["settled"].get<bool>());
  ASSERT_FALSE(card()->is_shown());
  ring("B");
  EXPECT_EQ(application.built_windows().size(), 1u) << "the card is built once";
  EXPECT_TRUE(card()->is_shown());
  EXPECT_EQ(
      card()->replaced_scripts(),
      std::vector<std::string>{R"(window.__NOXA_RING__ = {"avatar":null,"callId":"B","kind":"Incoming video call","title":"Ana Lima"};)"});
  EXPECT_EQ(card()->navigations(), (std::vector<std::string>{"about:blank", std::string(RING_CARD_PAGE)}));
  // Its data is given before its page is loaded again, and both before it shows.
  const auto operations = card()->operations();
  const auto at = [&](Operation operation) {
    return std::find(operations.rbegin(), operations.rend(), operation).base() - operations.begin();
  };
  EXPECT_LT(at(Operation::replace_initialisation_scripts), at(Operation::navigate));
  EXPECT_LT(at(Operation::navigate), at(Operation::show_without_focus));

  // A ring while the card shows B keeps showing B.
  ring("C");
  EXPECT_EQ(card()->navigations().size(), 2u);
  EXPECT_EQ(card()->replaced_scripts()->front().find("\"callId\":\"B\"") != std::string::npos, true);
}

TEST_F(Ringing, TheCardStaysAboveTheMainWindowOnceTheRaiseHasShownIt) {
  ring("A");
  // Told when it is built, before it shows, and again after the raise has shown the main
  // window (the raise's task is queued first).
  EXPECT_EQ(card()->stayed_above(), std::vector<std::string>{"main"});
  const auto card_operations = card()->operations();
  const auto told = std::find(card_operations.begin(), card_operations.end(), Operation::stay_above);
  EXPECT_LT(told - card_operations.begin(),
            std::find(card_operations.begin(), card_operations.end(), Operation::show_without_focus) - card_operations.begin());
  EXPECT_FALSE(main->always_on_top()) << "the raise has not run yet";
  application.run_ui_tasks();
  EXPECT_TRUE(main->always_on_top());
  EXPECT_EQ(card()->stayed_above(), (std::vector<std::string>{"main", "main"}));
  EXPECT_TRUE(application.built_windows().back().shows_once_loaded) << "the card shows once its page has loaded";
}

TEST_F(Ringing, AThousandRingsHoldOneTimerThread) {
  auto state = std::make_shared<RingState>(std::chrono::hours(1));
  FakeApplication flooded;
  flooded.add_window("main", "https://noxa.example/");
  flooded.state().add(state);
  ASSERT_TRUE(call_ring(flooded, ring_of("first")));
  const std::size_t threads = threads_of_this_process();
  for (int index = 0; index < 1000; ++index) ASSERT_TRUE(call_ring(flooded, ring_of("call-" + std::to_string(index))));
  EXPECT_EQ(threads_of_this_process(), threads);
  EXPECT_EQ(state->watchdogs.waiting(), 1001u);
  EXPECT_EQ(active_of(*state)->call_id, "call-999");
  EXPECT_EQ(active_of(*state)->generation, 1001u);
}

TEST_F(Ringing, NotificationAnswersReachThePageAndStopTheRing) {
  auto payload = ring_of("A");
  payload.can_answer = true;
  payload.accept_label = "Accept";
  payload.decline_label = "Decline";
  payload.href = "/calls/A";
  ASSERT_TRUE(call_ring(application, payload));
  ASSERT_TRUE(desktop.sent().front().buttons);
  EXPECT_TRUE(desktop.end(0, {host::NotificationResponse::accepted, std::nullopt}));
  EXPECT_FALSE(active_of(*ring_state(application)));
  application.run_ui_tasks();
  const auto scripts = main->evaluated_scripts();
  ASSERT_EQ(scripts.size(), 1u) << "the accept goes to the page; the raise routes nowhere";
  EXPECT_EQ(scripts.front(), text::call_action_script("A", "accept"));
  EXPECT_EQ(main->operations().back(), Operation::focus);

  main->set_flags(false, false, false);  // put away again, so the next ring notifies
  ASSERT_TRUE(call_ring(application, payload));
  EXPECT_TRUE(desktop.end(1, {host::NotificationResponse::clicked, std::nullopt}));
  application.run_ui_tasks();
  EXPECT_EQ(main->evaluated_scripts().back(), text::navigate_script("https://noxa.example/calls/A"));
  EXPECT_FALSE(active_of(*ring_state(application)));

  main->set_flags(false, false, false);
  ASSERT_TRUE(call_ring(application, payload));
  EXPECT_TRUE(desktop.end(2, {host::NotificationResponse::declined, std::nullopt}));
  EXPECT_EQ(main->evaluated_scripts().back(), text::call_action_script("A", "decline"));
  EXPECT_FALSE(active_of(*ring_state(application)));
}

TEST_F(Ringing, OnlyTheCardsOwnPageMayAnswer) {
  ring("A");
  const auto answer =
      [&](std::shared_ptr<host::Window> caller, host::CallerFrame frame, std::string committed, std::string id, std::string action) {
        host::Invocation call;
        call.command = "noxa_ring_answer";
        call.caller = std::move(caller);
        call.frame = std::move(frame);
        call.web_view_address = std::move(committed);
        return answer_ring(application, call, id, action);
      };
  const std::string card_page = "noxa-asset://localhost/ring.html";
  const auto refused = Status(failure("only the ring window may answer a call"));
  EXPECT_EQ(answer(main, {true, "https://noxa.example/inbox"}, "https://noxa.example/inbox", "A", "accept"), refused);
  EXPECT_EQ(answer(card(), {false, card_page}, card_page, "A", "accept"), refused);
  EXPECT_EQ(answer(card(), {true, "https://evil.test/"}, "https://evil.test/", "A", "accept"), refused);
  EXPECT_EQ(answer(card(), {true, card_page}, card_page, "  ", "accept"), Status(failure("an answer needs a callId")));
  EXPECT_EQ(answer(card(), {true, card_page}, card_page, "A", "Accept"), Status(failure("unknown call action: Accept")));
  EXPECT_EQ(answer(card(), {true, card_page}, card_page, "A", " decline"), Status(failure("unknown call action:  decline")));
  EXPECT_TRUE(active_of(*ring_state(application))) << "no refused answer stops the ring";

  EXPECT_EQ(answer(card(), {true, card_page}, card_page, " A ", "decline"), Status());
  EXPECT_FALSE(active_of(*ring_state(application)));
  EXPECT_EQ(main->evaluated_scripts().back(), text::call_action_script("A", "decline"));
}

// A ring of its own for a test that must not meet a watchdog it did not ask for: the
// main window put away (so every ring notifies) and the watchdog's delay chosen.
struct OwnRing {
  explicit OwnRing(std::chrono::steady_clock::duration watchdog_delay) {
    application.state().add(std::make_shared<RingState>(watchdog_delay));
  }
  nlohmann::ordered_json ring(std::string call_id, bool can_answer = false) {
    auto payload = ring_of(std::move(call_id));
    payload.can_answer = can_answer;
    payload.accept_label = "Accept";
    payload.decline_label = "Decline";
    auto answer = call_ring(application, payload);
    EXPECT_TRUE(answer);
    return answer.value_or(nullptr);
  }
  FakeApplication application;
  std::shared_ptr<FakeWindow> main = application.add_window("main", "https://noxa.example/inbox");
  testing::FakeNotifications& desktop = application.fake_notifications();
};

// Every end of a ring takes its notification off the desktop: the page's stop, the card's
// answer, the watchdog, and a newer call displacing it (whose card and watchdog stay).
TEST(RingNotification, EveryEndOfARingWithdrawsIt) {
  const std::string card_page = "noxa-asset://localhost/ring.html";
  struct Case {
    const char* end;
    std::chrono::steady_clock::duration watchdog_delay;
    std::function<void(OwnRing&)> ends_it;
    std::size_t still_waiting;
  };
  const auto card_answers = [&](OwnRing& own, std::string action) {
    host::Invocation call;
    call.command = "noxa_ring_answer";
    call.caller = own.application.window("ring");
    call.frame = host::CallerFrame{true, card_page};
    call.web_view_address = card_page;
    EXPECT_TRUE(answer_ring(own.application, call, "call", action));
  };
  const std::vector<Case> cases{
      {"the page's stop", 1h, [](OwnRing& own) { EXPECT_TRUE(stop_ring(own.application, "call")["settled"].get<bool>()); }, 0},
      {"the card's accept", 1h, [&](OwnRing& own) { card_answers(own, "accept"); }, 0},
      {"the card's decline", 1h, [&](OwnRing& own) { card_answers(own, "decline"); }, 0},
      {"the watchdog",
       10ms,
       [](OwnRing& own) {
         // The watchdog's thread ends the ring; the card's close and the window's release,
         // its last step, are asked of the UI thread.
         ASSERT_TRUE(own.application.run_ui_tasks_until(
             [&] { return !own.desktop.withdrawn().empty() && !own.application.window("ring")->is_shown() && !own.main->always_on_top(); },
             4s));
       },
       0},
      {"a newer call", 1h, [](OwnRing& own) { EXPECT_TRUE(own.ring("newer")["notified"].get<bool>()); }, 1},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.end);
    OwnRing own(each.watchdog_delay);
    ASSERT_TRUE(own.ring("call")["notified"].get<bool>());
    each.ends_it(own);
    EXPECT_EQ(own.desktop.withdrawn(), std::vector<std::size_t>{0});
    EXPECT_EQ(own.desktop.waiting(), each.still_waiting);
    own.application.run_ui_tasks();
  }
}

// A ring that ends, or is displaced, while its notification is on its way to the desktop
// (another thread's stop): that end could not withdraw it, so the ring's own call does.
TEST(RingNotification, OneStillOnItsWayWhenItsRingEndsIsWithdrawnToo) {
  OwnRing own(1h);
  own.desktop.during_next_send([&] { EXPECT_TRUE(stop_ring(own.application, "A")["settled"].get<bool>()); });
  ASSERT_TRUE(own.ring("A")["notified"].get<bool>());
  EXPECT_EQ(own.desktop.withdrawn(), std::vector<std::size_t>{0});
  // C comes while the main window is in front, so it posts nothing of its own.
  own.desktop.during_next_send([&] {
    own.main->set_flags(true, false, true);
    EXPECT_TRUE(own.ring("C")["ringing"].get<bool>());
  });
  ASSERT_TRUE(own.ring("B")["notified"].get<bool>());
  EXPECT_EQ(own.desktop.withdrawn(), (std::vector<std::size_t>{0, 1})) << "B, displaced by C on its way";
  EXPECT_EQ(own.desktop.waiting(), 0u);
  EXPECT_EQ(active_of(*ring_state(own.application))->call_id, "C");
  own.application.run_ui_tasks();
}

// An answer from a notification whose ring has ended (withdrawn, or crossing the withdrawal
// on its way) does nothing: no call action reaches the page, no window is raised or focused.
TEST(RingNotification, AnAnswerFromAStaleOneDoesNothing) {
  OwnRing own(1h);
  auto& application = own.application;
  ASSERT_TRUE(own.ring("A", true)["notified"].get<bool>());
  ASSERT_TRUE(own.ring("B", true)["notified"].get<bool>());  // displaces A: A's notification is withdrawn
  EXPECT_EQ(own.desktop.withdrawn(), std::vector<std::size_t>{0});
  EXPECT_TRUE(own.desktop.answer_late(0, {host::NotificationResponse::accepted, std::nullopt}));
  // B, ended by the page; then its own notification's answer arrives late as well.
  EXPECT_TRUE(stop_ring(application, "B")["settled"].get<bool>());
  EXPECT_TRUE(own.desktop.answer_late(1, {host::NotificationResponse::clicked, std::nullopt}));
  // An answer taken just before the withdrawal reaches the ring's own check: that ring (by
  // its generation) is no longer active, even though the same id rings again.
  ASSERT_TRUE(own.ring("B", true)["notified"].get<bool>());
  const auto generation = active_of(*ring_state(application))->generation;
  EXPECT_TRUE(stop_ring(application, "B")["settled"].get<bool>());
  ASSERT_TRUE(own.ring("B", true)["notified"].get<bool>());
  on_ring_response(application, "B", generation, std::nullopt, notify::NotificationOutcome::declined);
  EXPECT_TRUE(active_of(*ring_state(application))) << "a stale decline ended the new ring of the same id";

  application.run_ui_tasks();
  EXPECT_TRUE(own.main->evaluated_scripts().empty()) << "a stale answer reached the page";
  const auto operations = own.main->operations();
  EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::focus), 0) << "a stale answer focused the window";
  EXPECT_EQ(application.unhide_count(), 4u) << "only the four rings raised the window";
}

TEST(RingLog, QuotesThePagesIdsAndAFloodWritesALineASecond) {
  // No watchdog fires during the test, and the log's clock moves only when the test says.
  auto now = std::chrono::steady_clock::now();
  auto state = std::make_shared<RingState>(std::chrono::hours(1), [&now] { return now; });
  FakeApplication flooded;
  flooded.add_window("main", "https://noxa.example/");
  flooded.state().add(state);
  const std::string forged = "x\n[noxa-desktop] forged";
  EXPECT_EQ(logged_by([&] {
              ASSERT_TRUE(call_ring(flooded, ring_of(forged)));
              ASSERT_TRUE(call_ring(flooded, ring_of("second")));
            }),
            "[noxa-desktop] ring \"x\\n[noxa-desktop] forged\" displaced by \"second\"\n");

  // A flood within one second: no line at all (the second's line was its first); a second
  // on, one line, cut to 120 characters, counts them.
  now += std::chrono::seconds(1);
  const std::string cut = "\"" + std::string(119, 'i') + "\u2026\"";
  EXPECT_EQ(logged_by([&] {
              for (int index = 0; index < 2000; ++index) {
                ASSERT_TRUE(call_ring(flooded, ring_of(std::string(200, 'i') + std::to_string(index))));
              }
            }),
            "[noxa-desktop] ring \"second\" displaced by " + cut + "\n");
  now += std::chrono::seconds(1);
  EXPECT_EQ(logged_by([&] { ASSERT_TRUE(call_ring(flooded, ring_of("last"))); }),
            "[noxa-desktop] ring " + cut + " displaced by \"last\" (1999 more like it not shown)\n");
}

TEST(RingCard, SitsInTheTopRightCornerOfThePrimaryDisplay) {
  const auto position = ring_card_position(host::DisplayGeometry{0, 0, 2880, 1800, 2});
  EXPECT_EQ(position.x, 1096);
  EXPECT_EQ(position.y, 24);
  EXPECT_EQ(ring_card_script({"c\"1", "<b>Ana</b>", "Call\n", "https://x/a.png"}),
            R"(window.__NOXA_RING__ = {"avatar":"https://x/a.png","callId":"c\"1","kind":"Call\n","title":"<b>Ana</b>"};)");
}

TEST(RingState, ShipsWithASeventyFiveSecondWatchdog) {
  // A ring that nobody stops is released this long after it began; the end-to-end test of the
  // real delay checks that the release happens then, not what the delay is set to.
  EXPECT_EQ(RING_WATCHDOG_DELAY, std::chrono::seconds(75));
  EXPECT_EQ(RingState().watchdog_delay, std::chrono::seconds(75));
}

}  // namespace
}  // namespace noxa::ring

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/notify/notifications.hpp"
#include "core/text/page_scripts.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::notify {
namespace {

using testing::FakeApplication;
using testing::FakeNotifications;
using testing::logged_by;

commands::NotifyPayload payload(std::string title, std::string body = "") {
  commands::NotifyPayload built;
  built.title = std::move(title);
  built.body = std::move(body);
  return built;
}

struct NotifyFixture : ::testing::Test {
  FakeApplication application;
  std::shared_ptr<testing::FakeWindow> main = application.add_window("main", "https://noxa.example/inbox");
  FakeNotifications& desktop = application.fake_notifications();
};

using NotifyPage = NotifyFixture;

TEST_F(NotifyPage, SendsTheLimitedTextsAndAnswersWithTheTarget) {
  commands::NotifyPayload sent = payload("  " + std::string(121, 'T') + "  ", std::string(401, 'b'));
  sent.subtitle = " \t ";
  sent.href = "/tickets/42";
  sent.silent = true;
  EXPECT_EQ(notify_page(application, sent).dump(), R"({"delivered":true,"target":"https://noxa.example/tickets/42","reason":null})");
  const auto sent_so_far = desktop.sent();
  ASSERT_EQ(sent_so_far.size(), 1u);
  const auto& shown = sent_so_far.front();
  EXPECT_EQ(shown.title, std::string(119, 'T') + "…");
  EXPECT_EQ(shown.body, std::string(399, 'b') + "…");
  EXPECT_FALSE(shown.subtitle) << "a subtitle of white space is no subtitle";
  EXPECT_FALSE(shown.buttons);
  EXPECT_TRUE(shown.silent);
  EXPECT_EQ(shown.application_identifier, "example.noxa.desktop");
  EXPECT_EQ(shown.application_name, "NOXA");
  EXPECT_EQ(desktop.bindings(), std::vector<std::string>{"example.noxa.desktop"});

  // Counted in characters, not bytes: 120 of them stay whole.
  const std::string wide(120, 'x');
  commands::NotifyPayload exact = payload("é" + wide.substr(1), "   ");
  exact.subtitle = "Sub";
  exact.href = "https://elsewhere.example/x";
  EXPECT_EQ(notify_page(application, exact).dump(), R"({"delivered":true,"target":null,"reason":null})");
  EXPECT_EQ(desktop.sent().back().title, "é" + wide.substr(1));
  EXPECT_EQ(desktop.sent().back().body, "");
  EXPECT_EQ(desktop.sent().back().subtitle, std::optional<std::string>("Sub"));
}

TEST_F(NotifyPage, AnEmptyTitleIsNotSentEvenWithATarget) {
  commands::NotifyPayload blank = payload(" \n ", "body");
  blank.href = "/tickets/1";
  EXPECT_EQ(logged_by([&] {
              EXPECT_EQ(notify_page(application, blank).dump(), R"({"delivered":false,"target":null,"reason":"title was empty"})");
            }),
            "");
  EXPECT_TRUE(desktop.sent().empty());
}

TEST_F(NotifyPage, AClickRaisesTheWindowAndRoutesWhileADismissalDoesNothing) {
  commands::NotifyPayload routed = payload("Ticket 42");
  routed.href = "/tickets/42";
  ASSERT_TRUE(notify_page(application, routed)["delivered"].get<bool>());
  ASSERT_TRUE(notify_page(application, payload("No target"))["delivered"].get<bool>());
  ASSERT_TRUE(notify_page(application, payload("Dismissed"))["delivered"].get<bool>());

  EXPECT_TRUE(desktop.end(2, host::NotificationEnd{}));  // dismissed: no response
  EXPECT_TRUE(desktop.end(2 - 2, host::NotificationEnd{host::NotificationResponse::clicked, std::nullopt}));
  application.run_ui_tasks();
  EXPECT_EQ(application.unhide_count(), 1u);
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::navigate_script("https://noxa.example/tickets/42")});

  // Without a target a click only brings the window forward; a decline button that a plain
  // notification never offered means nothing.
  EXPECT_TRUE(desktop.end(1, host::NotificationEnd{host::NotificationResponse::declined, std::nullopt}));
  application.run_ui_tasks();
  EXPECT_EQ(application.unhide_count(), 1u);
  EXPECT_EQ(main->evaluated_scripts().size(), 1u);
}

TEST_F(NotifyPage, SixtyFourWaitAndANewOneEndsTheOldestWaitInstead) {
  for (int index = 0; index < 64; ++index) {
    ASSERT_TRUE(notify_page(application, payload("n" + std::to_string(index)))["delivered"].get<bool>()) << index;
  }
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 64u);
  EXPECT_TRUE(desktop.forgotten().empty());

  // A desktop that keeps every notification in its list never closes them: the 65th, and
  // the hundredth, still go out, each ending the oldest wait as a dismissal would.
  commands::NotifyPayload routed = payload("routed");
  routed.href = "/tickets/7";
  EXPECT_EQ(logged_by([&] {
              EXPECT_EQ(notify_page(application, routed).dump(),
                        R"({"delivered":true,"target":"https://noxa.example/tickets/7","reason":null})");
            }),
            "");
  for (int index = 65; index < 100; ++index) {
    ASSERT_TRUE(notify_page(application, payload("n" + std::to_string(index)))["delivered"].get<bool>()) << index;
  }
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 64u);
  EXPECT_EQ(desktop.waiting(), 64u);
  std::vector<std::size_t> oldest(36);
  std::iota(oldest.begin(), oldest.end(), 0);
  EXPECT_EQ(desktop.forgotten(), oldest) << "the oldest leave, in order, and stay on the desktop";
  EXPECT_TRUE(desktop.withdrawn().empty());

  // A click on one of them that was already on its way reaches nobody.
  EXPECT_TRUE(desktop.answer_late(0, host::NotificationEnd{host::NotificationResponse::clicked, std::nullopt}));
  application.run_ui_tasks();
  EXPECT_EQ(application.unhide_count(), 0u);
  EXPECT_TRUE(main->evaluated_scripts().empty());
  // The newest still answers: the routed one.
  EXPECT_TRUE(desktop.end(64, host::NotificationEnd{host::NotificationResponse::clicked, std::nullopt}));
  application.run_ui_tasks();
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::navigate_script("https://noxa.example/tickets/7")});
}

TEST_F(NotifyPage, EveryEndingFreesItsPlaceOnceAndFailuresAreLoggedALineASecond) {
  auto now = std::chrono::steady_clock::now();
  application.state().add(std::make_shared<NotificationWaits>([&now] { return now; }));
  for (int index = 0; index < 5; ++index) ASSERT_TRUE(notify_page(application, payload("n"))["delivered"].get<bool>());
  // A click, a dismissal and a failure each give their place back, once.
  EXPECT_TRUE(desktop.end(0, host::NotificationEnd{host::NotificationResponse::clicked, std::nullopt}));
  EXPECT_TRUE(desktop.end(1, host::NotificationEnd{}));
  EXPECT_EQ(logged_by([&] {
              EXPECT_TRUE(desktop.end(2, host::NotificationEnd{std::nullopt, "the server left the bus"}));
              EXPECT_TRUE(desktop.end(3, host::NotificationEnd{std::nullopt, "the server left the bus"}));
            }),
            "[noxa-desktop] desktop notification failed: the server left the bus\n")
      << "a page that notifies with no server must not write a line per notification";
  now += std::chrono::seconds(1);
  EXPECT_EQ(logged_by([&] {
              EXPECT_TRUE(desktop.end(4, host::NotificationEnd{std::nullopt, "no server"}));
            }),
            "[noxa-desktop] desktop notification failed: no server (1 more like it not shown)\n");
  EXPECT_FALSE(desktop.end(2, host::NotificationEnd{}));  // ended already
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 0u);
  EXPECT_TRUE(desktop.forgotten().empty());
}

TEST_F(NotifyPage, ConcurrentCallersNeverOverfillTheTable) {
  // Eight threads notify at once. Whatever the interleaving, the table holds 64 and every
  // other wait was ended: a look at the size apart from the entry would let two callers
  // each see room for one, and the table would keep more than 64 for good.
  constexpr int THREADS = 8;
  constexpr int CALLS = 2000;
  std::atomic<int> delivered = 0;
  std::vector<std::thread> callers;
  for (int thread = 0; thread < THREADS; ++thread) {
    callers.emplace_back([&] {
      for (int index = 0; index < CALLS; ++index) {
        if (notify_page(application, payload("flood"))["delivered"].get<bool>()) ++delivered;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(delivered.load(), THREADS * CALLS);
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 64u);
  EXPECT_EQ(desktop.waiting(), 64u);
  EXPECT_EQ(desktop.forgotten().size(), static_cast<std::size_t>(THREADS * CALLS - 64));
}

TEST_F(NotifyPage, DownloadsWaitInASmallTableOfTheirOwn) {
  for (int index = 0; index < 64; ++index) ASSERT_TRUE(notify_page(application, payload("page"))["delivered"].get<bool>());
  // Ten finished downloads: they take nothing from the page's 64, and keep only the newest four.
  for (int index = 0; index < 10; ++index) {
    NotificationRequest request;
    request.title = "Download complete";
    request.pool = NotificationPool::downloads;
    ASSERT_TRUE(post_notification(application, request, nullptr));
  }
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 64u);
  EXPECT_EQ(waiting_notifications(application, NotificationPool::downloads), 4u);
  EXPECT_EQ(desktop.forgotten(), (std::vector<std::size_t>{64, 65, 66, 67, 68, 69})) << "only downloads left the downloads' table";
  EXPECT_TRUE(notify_page(application, payload("still delivered"))["delivered"].get<bool>());
  EXPECT_EQ(desktop.forgotten().back(), 0u) << "the page's own oldest made room for it";
}

TEST_F(NotifyPage, AWithdrawnNotificationLeavesTheDesktopAndItsLateAnswerDoesNothing) {
  std::vector<NotificationOutcome> outcomes;
  NotificationRequest request;
  request.title = "Incoming call";
  request.buttons = std::pair<std::string, std::string>{"Accept", "Decline"};
  const auto key = post_notification(application, request, [&](NotificationOutcome outcome) { outcomes.push_back(outcome); });
  ASSERT_TRUE(key);
  withdraw_notification(application, *key);
  EXPECT_EQ(desktop.withdrawn(), std::vector<std::size_t>{0});
  EXPECT_EQ(waiting_notifications(application, NotificationPool::page), 0u);
  EXPECT_TRUE(desktop.answer_late(0, {host::NotificationResponse::accepted, std::nullopt}));
  EXPECT_TRUE(outcomes.empty());
  // A second withdrawal, or one of a notification already answered, asks nothing more.
  withdraw_notification(application, *key);
  const auto answered = post_notification(application, request, [&](NotificationOutcome outcome) { outcomes.push_back(outcome); });
  ASSERT_TRUE(answered);
  EXPECT_TRUE(desktop.end(1, {host::NotificationResponse::declined, std::nullopt}));
  withdraw_notification(application, *answered);
  EXPECT_EQ(desktop.withdrawn(), std::vector<std::size_t>{0});
  EXPECT_EQ(outcomes, std::vector<NotificationOutcome>{NotificationOutcome::declined});
}

TEST_F(NotifyPage, TheBindingIsTriedOnceAndItsFailureLoggedOnce) {
  desktop.fail_binding("no notification server");
  EXPECT_EQ(logged_by([&] { EXPECT_TRUE(notify_page(application, payload("first"))["delivered"].get<bool>()); }),
            "[noxa-desktop] could not bind notifications to example.noxa.desktop: no notification server\n");
  EXPECT_EQ(logged_by([&] { EXPECT_TRUE(notify_page(application, payload("second"))["delivered"].get<bool>()); }), "");
  EXPECT_EQ(desktop.bindings().size(), 1u);
  EXPECT_EQ(desktop.sent().size(), 2u);
}

TEST(PostNotification, ButtonsMapToAcceptAndDecline) {
  FakeApplication application;
  auto& desktop = application.fake_notifications();
  std::vector<NotificationOutcome> outcomes;
  const auto post = [&] {
    NotificationRequest request;
    request.title = "Incoming call";
    request.buttons = std::pair<std::string, std::string>{"Answer", "Decline"};
    request.identifier = "example.noxa.desktop";
    ASSERT_TRUE(post_notification(application, request, [&](NotificationOutcome outcome) { outcomes.push_back(outcome); }));
  };
  for (int index = 0; index < 4; ++index) post();
  ASSERT_TRUE(desktop.sent().front().buttons);
  EXPECT_EQ(desktop.sent().front().buttons->accept_label, "Answer");
  EXPECT_EQ(desktop.sent().front().buttons->decline_label, "Decline");
  desktop.end(0, {host::NotificationResponse::accepted, std::nullopt});
  desktop.end(1, {host::NotificationResponse::declined, std::nullopt});
  desktop.end(2, {host::NotificationResponse::clicked, std::nullopt});
  desktop.end(3, {});
  EXPECT_EQ(outcomes,
            (std::vector<NotificationOutcome>{NotificationOutcome::accepted, NotificationOutcome::declined, NotificationOutcome::clicked}));
}

TEST(SetBadge, ShowsPositiveCountsClearsTheRestAndAlwaysNamesThePlatform) {
  FakeApplication application;
  EXPECT_EQ(set_badge(application, 3).dump(), R"({"applied":false,"platform":"linux","reason":"the main window is gone"})");
  application.add_window("main");
  for (const std::optional<std::int64_t> count : {std::optional<std::int64_t>(3),
                                                  std::optional<std::int64_t>(123456),
                                                  std::optional<std::int64_t>(0),
                                                  std::optional<std::int64_t>(-5),
                                                  std::optional<std::int64_t>()}) {
    EXPECT_EQ(set_badge(application, count).dump(), R"({"applied":true,"platform":"linux","reason":null})");
  }
  EXPECT_EQ(application.badges(), (std::vector<std::optional<std::int64_t>>{3, 123456, std::nullopt, std::nullopt, std::nullopt}));
  application.fail_badge("no D-Bus session bus");
  EXPECT_EQ(set_badge(application, 1).dump(), R"({"applied":false,"platform":"linux","reason":"no D-Bus session bus"})");
}

}  // namespace
}  // namespace noxa::notify

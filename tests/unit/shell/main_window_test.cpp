/*
 * Checks how the main window is built and how it behaves afterwards: which addresses it may load,
 * what it does when its web process ends or a page fails to load, and how it is raised and hidden.
 * The code under test runs against a fake application and fake windows, which record calls for the
 * assertions to read. Work posted to the UI thread stays queued until run_ui_tasks is called, so a
 * check on a navigation or window operation depends on whether it comes before or after that call.
 * Time limits are driven by a hand-moved clock, and log output is captured and mostly compared as
 * exact text.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/bridge_script.hpp"
#include "core/main_window/main_window.hpp"
#include "core/main_window/navigation_guard.hpp"
#include "core/origin/origin.hpp"
#include "core/text/page_scripts.hpp"
#include "noxa/build_settings.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::main_window {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::logged_by;
using Operation = FakeWindow::Operation;

// The parse result is dereferenced without a check, so pass only literals known to be valid
// addresses.
url::Url address(std::string_view text) {
  return *url::parse(text);
}

TEST(BuildMainWindow, GivesTheHostTheMainWindowSettings) {
  struct Case {
    Result<host::Theme> desktop;
    host::Colour ground;
  };
  // A desktop whose theme cannot be read gets the same ground as a light one; the failure does not
  // stop the window from being built.
  const std::vector<Case> cases = {
      {host::Theme::dark, DARK_GROUND},
      {host::Theme::light, LIGHT_GROUND},
      {failure("no colour scheme on this desktop"), LIGHT_GROUND},
  };
  for (const auto& test : cases) {
    FakeApplication application;
    // The theme has to be in place before the build, because the ground colours are chosen while
    // the settings are put together.
    application.set_desktop_theme(test.desktop);
    ASSERT_TRUE(build_main_window(application, address("https://noxa.example/")));
    const auto built = application.built_windows();
    // A fatal check, since front() on an empty list in the next line would be undefined behaviour.
    ASSERT_EQ(built.size(), 1u);
    const host::WindowSettings& settings = built.front();
    EXPECT_EQ(settings.label, "main");
    EXPECT_EQ(settings.first_address, "https://noxa.example/");
    EXPECT_EQ(settings.title, "NOXA");
    EXPECT_EQ(settings.inner_size.width, 1180);
    EXPECT_EQ(settings.inner_size.height, 820);
    // Fatal for the same reason: the two lines below dereference the optional.
    ASSERT_TRUE(settings.minimum_inner_size);
    EXPECT_EQ(settings.minimum_inner_size->width, 960);
    EXPECT_EQ(settings.minimum_inner_size->height, 640);
    EXPECT_FALSE(settings.visible_at_creation);
    // Window and web view must share one colour, so a change to one of them alone fails here.
    EXPECT_EQ(settings.window_background, test.ground);
    EXPECT_EQ(settings.webview_background, test.ground);
    EXPECT_FALSE(settings.background_throttling);
    // Comparing the whole vector pins both the script's text, which depends on the application
    // version, and the fact that no other script is injected.
    EXPECT_EQ(settings.initialisation_scripts, std::vector<std::string>{bridge::build_bridge_init_script(settings::APP_VERSION)});
    EXPECT_TRUE(settings.navigation_handler);
    EXPECT_TRUE(settings.browser_habits) << "the keys of a browser's window";
    EXPECT_FALSE(settings.developer_tools) << "the web inspector only when asked for";
  }
}

TEST(BuildMainWindow, OffersTheWebInspectorOnlyWhenAskedFor) {
  for (const DeveloperTools tools : {DeveloperTools::off, DeveloperTools::on}) {
    FakeApplication application;
    ASSERT_TRUE(build_main_window(application, address("https://noxa.example/"), std::nullopt, tools));
    EXPECT_EQ(application.built_windows().front().developer_tools, tools == DeveloperTools::on);
  }
}

// The second call goes to the same application, which already holds a main window; with a fresh
// one it would succeed as the first did.
TEST(BuildMainWindow, IsRefusedASecondTime) {
  FakeApplication application;
  ASSERT_TRUE(build_main_window(application, address("https://noxa.example/")));
  EXPECT_FALSE(build_main_window(application, address("https://noxa.example/")));
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  // The returned reader captures this clock by address and reads the time at each call, so moving
  // now is seen at once by whoever holds the reader. The clock must therefore outlive the guard,
  // which is why the tests declare it first.
  auto reader() {
    return [this] { return now; };
  }
};

TEST(GuardNavigation, CarriesOutEachDecision) {
  FakeApplication application;
  const auto main = application.add_window("main");
  ManualClock clock;
  NavigationGuard navigation_guard(application, clock.reader());
  using Kind = host::NavigationRequest::Kind;
  auto guard = [&](std::string url, Kind kind = Kind::top_level) {
    clock.now += std::chrono::seconds(30);  // far apart: no limit applies
    return navigation_guard.decide(host::NavigationRequest{std::move(url), kind});
  };

  EXPECT_EQ(guard("https://noxa.example/feed"), host::NavigationVerdict::allow);
  EXPECT_EQ(guard("about:blank"), host::NavigationVerdict::allow);

  // A deep link becomes an in-window navigation, queued on the UI thread.
  EXPECT_EQ(guard("noxa://tickets/7"), host::NavigationVerdict::cancel);
  // The verdict comes back before anything has moved: the navigation is only queued at this point,
  // and the next line carries it out.
  EXPECT_TRUE(main->navigations().empty());
  application.run_ui_tasks();
  EXPECT_EQ(main->navigations(), std::vector<std::string>{"https://noxa.example/tickets/7"});

  EXPECT_EQ(guard("mailto:help@noxa.example"), host::NavigationVerdict::cancel);
  // Unlike the deep link, a hand-off happens inside decide itself, so no UI tasks need to run
  // before this check.
  EXPECT_EQ(application.opened_with_system(), std::vector<std::string>{"mailto:help@noxa.example"});

  EXPECT_EQ(logged_by([&] { EXPECT_EQ(guard("data:text/html,hi"), host::NavigationVerdict::cancel); }),
            "[noxa-desktop] navigation refused: data:text/html,hi\n");
  // Without the two slashes the product's own scheme does not make a deep link, and the address is
  // refused like any unknown one.
  EXPECT_EQ(logged_by([&] { EXPECT_EQ(guard("noxa:tickets"), host::NavigationVerdict::cancel); }),
            "[noxa-desktop] navigation refused: noxa:tickets\n");

  // Set after the mailto check above, which needs a hand-off that succeeds. The request is still
  // cancelled when the system cannot open the address; the only difference is the log line.
  application.fail_open_with_system("no handler for tel");
  EXPECT_EQ(logged_by([&] { EXPECT_EQ(guard("tel:+15550100"), host::NavigationVerdict::cancel); }),
            "[noxa-desktop] could not hand tel:+15550100 to the system browser: no handler for tel\n");
}

TEST(GuardNavigation, DeepLinkWithoutAMainWindowIsDroppedQuietly) {
  FakeApplication application;
  NavigationGuard guard(application);
  // The verdict does not depend on a window being there. The main window is looked up later, in
  // the queued task, which ends without a log line when it finds none.
  EXPECT_EQ(guard.decide({"noxa://tickets/7", host::NavigationRequest::Kind::top_level}), host::NavigationVerdict::cancel);
  EXPECT_EQ(logged_by([&] { application.run_ui_tasks(); }), "");
}

TEST(GuardNavigation, ANewWindowShowsOnlyTheProductAndSendsOtherWebAddressesToTheSystem) {
  using Verdict = host::NavigationVerdict;
  struct Case {
    std::string address;
    Verdict verdict;
    bool handed;  // to the system; otherwise a cancel is a refusal with its log line
  };
  const std::vector<Case> cases = {
      {"https://noxa.example/tickets/7", Verdict::allow, false},
      {"https://app.noxa.example/", Verdict::allow, false},
      {"https://other.test/page", Verdict::cancel, true},
      {"http://noxa.example/", Verdict::cancel, true},
      {"http://noxa-asset.localhost/index.html", Verdict::cancel, true},
      // What would replace the product page with something a frame chose is refused.
      {"https://embed.video.example/embed/1", Verdict::cancel, false},
      {"about:blank", Verdict::cancel, false},
      {"blob:https://noxa.example/0b8f", Verdict::cancel, false},
      {"data:text/html,hi", Verdict::cancel, false},
      {"noxa-asset://localhost/index.html", Verdict::cancel, false},
      {"noxa://tickets/7", Verdict::cancel, false},
      {"mailto:help@noxa.example", Verdict::cancel, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.address);
    // A new application and guard for each row keep the hand-off limits and the log throttle of
    // one row from changing the result of the next.
    FakeApplication application;
    application.add_window("main");
    NavigationGuard guard(application);
    Verdict verdict{};
    const std::string logged = logged_by([&] { verdict = guard.decide({each.address, host::NavigationRequest::Kind::new_window}); });
    EXPECT_EQ(verdict, each.verdict);
    // The expected address is the parsed href rather than the text in the table, since the
    // normalised form is what gets handed over.
    EXPECT_EQ(application.opened_with_system(),
              each.handed
                  ? std::vector<std::string>{*url::parse(each.address).transform([](const url::Url& parsed) { return parsed.href(); })}
                  : std::vector<std::string>{});
    const bool refused = each.verdict == Verdict::cancel && !each.handed;
    EXPECT_EQ(logged, refused ? "[noxa-desktop] navigation refused: " + url::parse(each.address)->href() + "\n" : "");
    // Any navigation queued by mistake would show up only after this call; without it the check
    // below would pass whatever the guard did.
    application.run_ui_tasks();
    EXPECT_TRUE(application.window("main")->navigations().empty()) << "a new window never routes the main window";
  }
}

TEST(GuardNavigation, OpenInBrowserHandsOverWebAndHandOffAddressesAndRefusesTheRest) {
  struct Case {
    std::string address;
    bool handed;  // otherwise refused with its log line
  };
  const std::vector<Case> cases = {
      // The user asked for the browser: a product address goes there too.
      {"https://noxa.example/tickets/7", true},
      {"https://other.test/page", true},
      {"http://noxa.example/", true},
      {"mailto:help@noxa.example", true},
      {"tel:+15550100", true},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"blob:https://noxa.example/0b8f", false},
      {"about:blank", false},
      {"noxa://tickets/7", false},
      {"noxa-asset://localhost/index.html", false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.address);
    FakeApplication application;
    application.add_window("main");
    NavigationGuard guard(application);
    const std::string href = url::parse(each.address)->href();
    const std::string logged = logged_by([&] {
      // The verdict is cancel for every row, handed over or not, so the table has no verdict
      // column and the two outcomes are told apart by the opened addresses and the log.
      EXPECT_EQ(guard.decide({each.address, host::NavigationRequest::Kind::open_in_browser}), host::NavigationVerdict::cancel);
    });
    EXPECT_EQ(application.opened_with_system(), each.handed ? std::vector<std::string>{href} : std::vector<std::string>{});
    EXPECT_EQ(logged, each.handed ? "" : "[noxa-desktop] navigation refused: " + href + "\n");
    application.run_ui_tasks();
    EXPECT_TRUE(application.window("main")->navigations().empty()) << "the window itself never goes there";
  }
}

TEST(GuardNavigation, OpenInBrowserMeetsTheHandOffLimits) {
  FakeApplication application;
  ManualClock clock;
  NavigationGuard guard(application, clock.reader());
  // The clock stands still and each address differs, so the rule against repeats plays no part: of
  // 20 requests the first five pass and the flood limit stops the other 15.
  for (int index = 0; index < 20; ++index) {
    (void)guard.decide({"https://other.test/" + std::to_string(index), host::NavigationRequest::Kind::open_in_browser});
  }
  EXPECT_EQ(application.opened_with_system().size(), 5u) << "at most five in ten seconds";
}

TEST(GuardNavigation, HandOffsAreNeitherRepeatedNorAFlood) {
  FakeApplication application;
  ManualClock clock;
  NavigationGuard guard(application, clock.reader());
  auto go = [&](std::string address) { (void)guard.decide({std::move(address), host::NavigationRequest::Kind::top_level}); };

  // The same address twice within five seconds starts one program.
  go("mailto:a@noxa.example");
  clock.now += std::chrono::seconds(4);
  EXPECT_EQ(logged_by([&] { go("mailto:a@noxa.example"); }),
            "[noxa-desktop] not handed to the system, too soon after others: mailto:a@noxa.example\n");
  // Now six seconds after the first hand-off but only two after the dropped one. The address
  // passes, so the five seconds count from the last real hand-off and a dropped attempt does not
  // extend them.
  clock.now += std::chrono::seconds(2);
  go("mailto:a@noxa.example");
  EXPECT_EQ(application.opened_with_system().size(), 2u);

  // At most five within ten seconds, then room again once the oldest has aged out.
  clock.now += std::chrono::seconds(20);
  // The two earlier hand-offs are at least 20 seconds old and no longer count, so five of these
  // 300 distinct numbers pass: 2 + 5 = 7.
  for (int index = 0; index < 300; ++index) go("tel:+1555010" + std::to_string(index));
  EXPECT_EQ(application.opened_with_system().size(), 7u);
  // Exactly ten seconds after the five were handed over is enough for them to age out, which pins
  // the edge of the limit; the next address makes eight.
  clock.now += std::chrono::seconds(10);
  go("tel:+15550999");
  EXPECT_EQ(application.opened_with_system().size(), 8u);
}

TEST(GuardNavigation, RefusalLinesAreThrottledAndCountWhatTheyHeldBack) {
  FakeApplication application;
  ManualClock clock;
  NavigationGuard guard(application, clock.reader());
  auto go = [&](std::string address) { (void)guard.decide({std::move(address), host::NavigationRequest::Kind::top_level}); };
  EXPECT_EQ(logged_by([&] {
              // With the clock still, the first refusal is written and the other 1999 are only
              // counted.
              for (int index = 0; index < 2000; ++index) go("web+bench:" + std::to_string(index));
            }),
            "[noxa-desktop] navigation refused: web+bench:0\n");
  clock.now += std::chrono::seconds(1);
  // The held-back count is reported with the next line that gets through, even though that address
  // has another scheme: the throttle is shared by refusals and not kept per address.
  EXPECT_EQ(logged_by([&] { go("data:,again"); }), "[noxa-desktop] navigation refused: data:,again (1999 more like it not shown)\n");
}

TEST(WebProcessRecovery, ReloadsTheProductAndStopsAfterACrashLoop) {
  FakeApplication application;
  const auto main = application.add_window("main", "https://noxa.example/inbox");
  ManualClock clock;
  // Only the clock is replaced here, so the counts and times below rely on the default limits;
  // changing those defaults means changing this test.
  reload_when_the_web_process_ends(application, *main, CrashLoopLimits{.now = clock.reader()});
  const std::string reloading = "[noxa-desktop] the web process ended unexpectedly (crashed); reloading https://noxa.example\n";
  // Each crash delivers the event, runs what it queued, and then moves the clock on five seconds,
  // so the first five crashes fall at 0, 5, 10, 15 and 20 seconds.
  auto crash = [&] {
    return logged_by([&] {
      main->emit(host::WebProcessEnded{"crashed"});
      application.run_ui_tasks();
      clock.now += std::chrono::seconds(5);
    });
  };
  for (int reload = 1; reload <= 3; ++reload) {
    EXPECT_EQ(crash(), reloading);
    EXPECT_EQ(main->navigations().size(), static_cast<std::size_t>(reload));
    // The reload goes to the product's start address and not back to /inbox, where the window was.
    EXPECT_EQ(main->navigations().back(), "https://noxa.example/");
  }
  EXPECT_EQ(crash(), "[noxa-desktop] the web process ended unexpectedly (crashed) 4 times in a row; the page is not reloaded again\n");
  // Giving up is announced once, by the fourth crash; later ones in the same loop neither log nor
  // reload.
  EXPECT_EQ(crash(), "");
  EXPECT_EQ(main->navigations().size(), 3u);
  // A minute after the first of them, the page gets another chance.
  clock.now += std::chrono::seconds(60);
  EXPECT_EQ(crash(), reloading);
  EXPECT_EQ(main->navigations().size(), 4u);
  // Other events are not its business.
  EXPECT_EQ(logged_by([&] { main->emit(host::ThemeChanged{host::Theme::dark}); }), "");
}

TEST(FocusAndGo, RaisesTheWindowBeforeRoutingThePage) {
  FakeApplication application;
  const auto main = application.add_window("main", "https://noxa.example/inbox");
  main->fail(Operation::unminimise, "not minimised");  // a failed step does not stop the next
  const auto target = address("https://noxa.example/tickets/42");
  focus_and_go(application, target);
  EXPECT_TRUE(main->operations().empty()) << "work happens on the UI thread, not in the caller";
  application.run_ui_tasks();
  EXPECT_EQ(application.unhide_count(), 1u);
  // The failed unminimise is still in the list because the fake records attempts. Order matters:
  // the window is raised before the script runs.
  EXPECT_EQ(main->operations(),
            (std::vector<Operation>{Operation::unminimise, Operation::show, Operation::focus, Operation::evaluate_script}));
  // The page is routed by a script evaluated inside it, not by a window navigation, so the target
  // is looked for here and not in navigations().
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::navigate_script(target.href())});
}

TEST(FocusAndGo, WithoutATargetNeverTouchesThePage) {
  FakeApplication application;
  const auto main = application.add_window("main");
  focus_and_go(application, std::nullopt);
  application.run_ui_tasks();
  EXPECT_EQ(main->operations(), (std::vector<Operation>{Operation::unminimise, Operation::show, Operation::focus}));
}

TEST(FocusAndGo, DoesNothingButUnhideWithoutAMainWindowAndNothingWhenTheLoopHasEnded) {
  FakeApplication application;
  // A window with another label must not be taken for the main one; its operations stay empty
  // below.
  const auto ring = application.add_window("ring");
  focus_and_go(application, address("https://noxa.example/"));
  application.run_ui_tasks();
  EXPECT_EQ(application.unhide_count(), 1u);
  EXPECT_TRUE(ring->operations().empty());

  application.fail_posts("the event loop has ended");
  focus_and_go(application, address("https://noxa.example/"));
  EXPECT_EQ(application.run_ui_tasks(), 0u);
  // Still one from the first call: unhiding is part of the posted task, so when the post fails
  // nothing happens at all.
  EXPECT_EQ(application.unhide_count(), 1u);
}

TEST(HideOnClose, TurnsACloseRequestIntoHiding) {
  FakeApplication application;
  const auto main = application.add_window("main");
  hide_on_close(application, *main);
  // The close is vetoed and the window hidden within the event itself, with no UI task to run.
  EXPECT_EQ(main->emit(host::CloseRequested{}), host::EventVerdict::prevent_default);
  EXPECT_EQ(main->operations(), std::vector<Operation>{Operation::hide});
  EXPECT_EQ(main->emit(host::ThemeChanged{host::Theme::dark}), host::EventVerdict::proceed);
  // Still a single hide, so the theme event passed through without adding an operation.
  EXPECT_EQ(main->operations(), std::vector<Operation>{Operation::hide});
}

TEST(OfflinePageOnNetworkFailure, ReplacesTheEnginesErrorPageOnlyForNetworkFailuresOfTheProduct) {
  using Kind = host::LoadFailed::Kind;
  struct Case {
    std::string address;
    Kind kind;
    bool falls_back;
  };
  // Both conditions must hold: a network failure and a product address, the www host included. The
  // local page is the fallback itself, so answering its failure with another navigation to it
  // could repeat without end.
  const std::vector<Case> cases = {
      {"https://noxa.example/feed", Kind::network, true},
      {"https://www.noxa.example/", Kind::network, true},
      {"https://noxa.example/feed", Kind::certificate, false},
      {"https://noxa.example/feed", Kind::other, false},
      {"https://embed.video.example/", Kind::network, false},
      {std::string(origin::LOCAL_SHELL_URL), Kind::network, false},
  };
  for (const auto& test : cases) {
    FakeApplication application;
    const auto main = application.add_window("main");
    offline_page_on_network_failure(application, *main);
    bool suppressed = false;
    const std::string logged = logged_by([&] {
      // The verdict decides whether the engine's own error page is suppressed. The UI tasks then
      // run inside the capture, so a line logged by the queued step is caught as well.
      suppressed = main->emit(host::LoadFailed{test.address, test.kind, "Could not connect"}) == host::EventVerdict::prevent_default;
      application.run_ui_tasks();
    });
    EXPECT_EQ(suppressed, test.falls_back) << test.address;
    EXPECT_EQ(main->navigations(),
              test.falls_back ? std::vector<std::string>{std::string(origin::LOCAL_SHELL_URL)} : std::vector<std::string>{})
        << test.address;
    // A log line is expected exactly when the fallback is used; its wording is left open here.
    EXPECT_EQ(logged.empty(), !test.falls_back) << test.address;
  }
}

}  // namespace
}  // namespace noxa::main_window

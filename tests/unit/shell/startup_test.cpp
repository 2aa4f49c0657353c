/*
 * Drives the shell's start-up entry points against a fake host and checks what the window, the
 * page and the host were asked to do. The deep-link and second-launch cases call one entry point,
 * run the queued interface tasks and then read what the fake window recorded. The set-up cases go
 * on to send events to the same application, because set-up leaves listeners and the memory of a
 * launch link behind. The last cases replace the application with a builder that records
 * registrations and hands back an event loop that ends at once.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/commands/commands.hpp"
#include "core/origin/origin.hpp"
#include "core/shell/shell.hpp"
#include "core/text/page_scripts.hpp"
#include "core/url/url.hpp"
#include "support/fake_host.hpp"

namespace noxa::shell {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using Operation = FakeWindow::Operation;

TEST(OnDeepLink, RoutesTheFirstConvertibleAddressAndIgnoresBadPayloads) {
  struct Case {
    std::string payload;
    // Compared as a whole list, so an empty one means no script may reach the page, and one entry
    // means the page is not routed twice.
    std::vector<std::string> scripts;
  };
  // Uses the script builder itself for the expectation, so these rows test which address is chosen
  // and not how the script quotes it.
  const auto routed = [](std::string_view href) { return std::vector<std::string>{text::navigate_script(href)}; };
  const std::vector<Case> cases = {
      {R"(["noxa://tickets/7"])", routed("https://noxa.example/tickets/7")},
      {R"(["https://elsewhere.test/", "noxa://tickets/7?tab=open#top"])", routed("https://noxa.example/tickets/7?tab=open#top")},
      {R"(["noxa://a", "noxa://b"])", routed("https://noxa.example/a")},
      {R"(["noxa:tickets", "mailto:x@y.test"])", {}},
      {R"(["not a url"])", {}},
      {R"(["noxa://tickets/7", "not a url"])", {}},
      {R"(["noxa://tickets/7", 7])", {}},
      {R"({"url": "noxa://tickets/7"})", {}},
      {R"("noxa://tickets/7")", {}},
      {"noxa://tickets/7", {}},
      {"", {}},
      {"[", {}},
      {"[]", {}},
  };
  for (const auto& test : cases) {
    FakeApplication application;
    const auto main = application.add_window("main", "https://noxa.example/inbox");
    on_deep_link(application, test.payload);
    // Reading the window before the queued interface work has run could miss a script still
    // waiting there.
    application.run_ui_tasks();
    EXPECT_EQ(main->evaluated_scripts(), test.scripts) << test.payload;
  }
}

// The first two steps are made to fail, yet focus must still be reached: a window that was not
// minimised, or a refused show, does not stop the steps after it.
TEST(OnSecondLaunch, BringsTheMainWindowForwardWhateverTheArguments) {
  FakeApplication application;
  const auto main = application.add_window("main");
  main->fail(Operation::unminimise, "not minimised");
  main->fail(Operation::show, "refused");
  on_second_launch(application, {"noxa-desktop", "noxa://tickets/7", "--unknown", std::string(4096, 'x')}, "/");
  application.run_ui_tasks();
  // The fake records an operation that it then fails, which is why the two failed steps appear
  // here too.
  EXPECT_EQ(main->operations(), (std::vector<Operation>{Operation::unminimise, Operation::show, Operation::focus}));
  EXPECT_TRUE(main->evaluated_scripts().empty()) << "the arguments are not acted on";
  EXPECT_TRUE(main->navigations().empty());
}

// An empty list means that not even the unminimise step was tried.
TEST(OnSecondLaunch, ALaunchAskingToStayHiddenLeavesTheWindowAsItIs) {
  FakeApplication application;
  const auto main = application.add_window("main");
  on_second_launch(application, {"noxa-desktop", "--hidden"}, "/");
  application.run_ui_tasks();
  EXPECT_TRUE(main->operations().empty());
}

// The first argument is the program's name and is skipped, so {"--hidden"} alone is false while
// {"noxa-desktop", "--hidden"} is true. The switch may stand at any later position but must match
// whole, letter case included. An empty list is valid input and answers false.
TEST(LaunchedHidden, OnlyTheHiddenArgumentAfterTheProgramCounts) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"noxa-desktop", "--hidden"}, true},
      {{"/usr/bin/noxa-desktop", "noxa://tickets/7", "--hidden"}, true},
      {{"noxa-desktop"}, false},
      {{"--hidden"}, false},
      {{}, false},
      {{"noxa-desktop", "--hidden=yes"}, false},
      {{"noxa-desktop", "--HIDDEN"}, false},
      {{"noxa-desktop", "-hidden"}, false},
  };
  for (const auto& each : cases) {
    // Two booleans in a failure message would not tell which row failed, so the arguments are
    // joined for it.
    std::string described;
    for (const auto& argument : each.arguments) described += argument + " ";
    EXPECT_EQ(launched_hidden(each.arguments), each.hidden) << described;
  }
}

TEST(OnSecondLaunch, TouchesNoOtherWindowWithoutAMainWindow) {
  FakeApplication application;
  const auto ring = application.add_window("ring");
  on_second_launch(application, {"noxa-desktop"}, "/");
  application.run_ui_tasks();
  // Shows that the call got as far as searching; without this check the two below would also pass
  // if nothing had been done.
  EXPECT_EQ(application.window_lookups(), 1u) << "it looks for the main window";
  EXPECT_TRUE(ring->operations().empty());
  EXPECT_TRUE(application.built_windows().empty()) << "a second launch never builds a window";
}

// Passed to setup_shell as the callback that supplies the start address. The parse result is
// dereferenced unchecked, so the literal must stay a parsable address.
url::Url start_address() {
  return *url::parse("https://noxa.example/start?from=probe");
}

// No interface tasks are run in this case, so set-up must have finished its work on the window by
// the time it returns.
TEST(SetupShell, BuildsTheMainWindowHiddenAtTheStartAddressAndShowsItOncePrepared) {
  FakeApplication application;
  application.set_desktop_theme(host::Theme::dark);
  ASSERT_EQ(setup_shell(application, {"noxa-desktop"}, start_address), Status());
  const auto built = application.built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].label, "main");
  EXPECT_EQ(built[0].first_address, "https://noxa.example/start?from=probe");
  EXPECT_FALSE(built[0].visible_at_creation) << "shown by set-up, not by the host";

  const auto main = application.window("main");
  ASSERT_TRUE(main);
  const auto operations = main->operations();
  ASSERT_FALSE(operations.empty());
  EXPECT_EQ(operations.back(), Operation::show) << "nothing is done to the window after it is shown";
  // The check on the last operation alone would accept a window shown early and shown again at the
  // end; the count rules that out.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::show), 1);
  // Since the one show comes last, finding the colour anywhere in the list places it before the
  // show.
  EXPECT_NE(std::find(operations.begin(), operations.end(), Operation::set_background_colour), operations.end())
      << "the ground is painted before the first frame";
  // The close, load-failure, web-process and theme listeners are all in place when it shows.
  EXPECT_EQ(main->listeners_at_first(Operation::show), std::optional<std::size_t>(4));
  EXPECT_EQ(main->is_visible(), host::WindowResult<bool>(true));
  // The verdict comes from the listener that set-up installed. It holds back the host's own close,
  // so the window survives for a later launch to bring forward.
  EXPECT_EQ(main->emit(host::CloseRequested{}), host::EventVerdict::prevent_default) << "closing hides";
}

TEST(SetupShell, StartedHiddenTheMainWindowIsPreparedButNeverShown) {
  FakeApplication application;
  ASSERT_EQ(setup_shell(application, {"noxa-desktop", "--hidden"}, start_address), Status());
  const auto main = application.window("main");
  ASSERT_TRUE(main);
  const auto operations = main->operations();
  // Counts the shows instead of trusting the final state, as a show followed by a hide would also
  // end invisible but flash on the screen.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), Operation::show), 0);
  EXPECT_EQ(main->is_visible(), host::WindowResult<bool>(false));
  // Everything a shown window has is in place: the close, load-failure, web-process and
  // theme listeners, and the page loads at the start address.
  EXPECT_EQ(main->emit(host::CloseRequested{}), host::EventVerdict::prevent_default);
  EXPECT_EQ(application.built_windows().front().first_address, "https://noxa.example/start?from=probe");

  // A notification's click, a call or a link brings it forward as always.
  on_second_launch(application, {"noxa-desktop"}, "/");
  application.run_ui_tasks();
  EXPECT_EQ(main->is_visible(), host::WindowResult<bool>(true));
}

// With an online start the window opens straight at the link, so the launch's own event, which
// carries the same link, must not route it again; a later event does. For "a link" that gives no
// route first and the tickets address second. Offline, the local page stays the first address and
// the link is still owed, so the first event already routes it.
TEST(SetupShell, ALaunchLinkIsTheFirstAddressAndItsOwnEventOnlyBringsTheWindowForward) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    // What the start-address callback answers, before a link among the arguments is considered.
    std::string start;
    std::string first_address;
    // Where the launch's own deep-link event sends the window, if anywhere, and where the
    // same link followed once more does.
    std::optional<std::string> first_route;
    std::optional<std::string> second_route;
  };
  const auto offline = std::string(origin::LOCAL_SHELL_URL);
  const std::string tickets = "https://noxa.example/tickets/7";
  const std::vector<Case> cases = {
      {"a link", {"noxa-desktop", "noxa://tickets/7"}, "https://noxa.example/", tickets, std::nullopt, tickets},
      {"a link and the hidden start",
       {"noxa-desktop", "--hidden", "NOXA://tickets/7"},
       "https://noxa.example/",
       tickets,
       std::nullopt,
       tickets},
      {"the first of two links", {"noxa-desktop", "noxa://tickets/7", "noxa://b"}, "https://noxa.example/", tickets, std::nullopt, tickets},
      {"offline", {"noxa-desktop", "noxa://tickets/7"}, offline, offline, tickets, tickets},
      {"a link that names no address",
       {"noxa-desktop", "noxa:tickets"},
       "https://noxa.example/",
       "https://noxa.example/",
       std::nullopt,
       std::nullopt},
      {"another scheme", {"noxa-desktop", tickets}, "https://noxa.example/", "https://noxa.example/", std::nullopt, std::nullopt},
  };
  for (const auto& each : cases) {
    FakeApplication application;
    ASSERT_EQ(setup_shell(application, each.arguments, [&] { return *url::parse(each.start); }), Status()) << each.name;
    ASSERT_EQ(application.built_windows().size(), 1u) << each.name;
    EXPECT_EQ(application.built_windows().front().first_address, each.first_address) << each.name;
    const auto main = application.window("main");
    ASSERT_TRUE(main);

    // What the host hands over right after set-up: the launch's links of the shell's scheme.
    nlohmann::json links = nlohmann::json::array();
    // Starts at 1 to skip the program's name.
    for (std::size_t index = 1; index < each.arguments.size(); ++index) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. Both spellings are needed because one row writes the scheme in capitals.
      if (each.arguments[index].rfind("noxa:", 0) == 0 || each.arguments[index].rfind("NOXA:", 0) == 0)
        links.push_back(each.arguments[index]);
    }
    // Where an event sent the window: the page's own routing, or a load of the address.
    const auto route_of = [&](const std::function<void()>& deliver) -> std::optional<std::string> {
      // Scripts and loads pile up over the window's life, so the counts taken before the delivery
      // mark where its own results begin.
      const auto scripts = main->evaluated_scripts().size();
      const auto loads = main->navigations().size();
      deliver();
      application.run_ui_tasks();
      const auto evaluated = main->evaluated_scripts();
      if (std::find(evaluated.begin() + static_cast<std::ptrdiff_t>(scripts), evaluated.end(), text::navigate_script(tickets)) !=
          evaluated.end()) {
        return tickets;
      }
      const auto navigations = main->navigations();
      // A load counts only if the list has grown: with two before and three after, the third is
      // the answer.
      if (navigations.size() > loads) return navigations.back();
      return std::nullopt;
    };
    // Both deliveries send the same text, so a different outcome can come only from what the shell
    // remembers between them.
    const auto deliver = [&] { application.emit(host::DEEP_LINK_EVENT, links.dump()); };
    // Empty only for the row with another scheme, whose https argument is not a link of the
    // shell's. "noxa:tickets" does pass the filter, and its event must bring the window forward
    // without routing it.
    if (!links.empty()) {
      EXPECT_EQ(route_of(deliver), each.first_route) << each.name;
      // Tells most in the row with the hidden start, where set-up left the window invisible and
      // the event has to show it.
      EXPECT_EQ(main->is_visible(), host::WindowResult<bool>(true)) << each.name << ": the link brings the window forward";
      // The same link again (the user follows it once more) is routed as any link.
      EXPECT_EQ(route_of(deliver), each.second_route) << each.name;
    }
  }
}

// The host's text must come back unchanged in the status. What remains depends on the stage: a
// failed build leaves no main window, a failed show leaves one that is built but invisible.
TEST(SetupShell, AFailedBuildOrShowIsReturnedWithNoWindowShown) {
  struct Case {
    std::string name;
    bool build_fails;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the build fails", true, "no display"},
      {"the show fails", false, "the window manager refused"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FakeApplication application;
    if (each.build_fails) {
      application.fail_build(each.expected);
    } else {
      // The window does not exist yet, so the failure is arranged for windows the application
      // builds later.
      application.fail_in_built_windows(Operation::show, each.expected);
    }
    EXPECT_EQ(setup_shell(application, {"noxa-desktop"}, start_address), Status(failure(each.expected)));
    if (const auto main = application.window("main")) {
      EXPECT_EQ(main->is_visible(), host::WindowResult<bool>(false));
    } else {
      EXPECT_TRUE(each.build_fails) << "the window was built";
    }
  }
}

TEST(ShellManifest, NamesTheApplicationAndItsOneScheme) {
  const host::Manifest& manifest = shell_manifest();
  EXPECT_EQ(manifest.product_name, "NOXA");
  EXPECT_EQ(manifest.version, "0.2.0");
  EXPECT_EQ(manifest.package_name, "noxa-desktop");
  // Comparing the dumped text pins the whole configuration: a second scheme or a further add-on
  // would change the string.
  EXPECT_EQ(manifest.add_on_configuration.dump(), R"({"deep-link":{"desktop":{"schemes":["noxa"]}}})");
  EXPECT_FALSE(manifest.add_on_configuration.contains("updater"));
  std::vector<std::string> paths;
  for (const auto& file : manifest.pages) paths.emplace_back(file.path);
  // Checks for presence only, so the manifest may gain pages or change their order without
  // touching this list.
  for (const char* expected : {"/index.html", "/ring.html", "/noxa-logo-white.png", "/noxa-mark.png", "/velto-tech.png"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
  }
}

}  // namespace
}  // namespace noxa::shell

namespace noxa::shell {
namespace {

// Records what start-up asks of the host. Its application's event loop ends at once.
class RecordingBuilder final : public host::ApplicationBuilder {
 public:
  // Its status is neither 0 nor 1, so a start-up that returned a customary constant instead of the
  // loop's result would be noticed.
  struct Stopped final : host::RunnableApplication {
    int run() override { return 7; }
  };

  // The handler is dropped, since on_second_launch is tested directly above; here the registration
  // and its place in the order count.
  void add_single_instance(host::SecondLaunchHandler) override { names.push_back("single-instance"); }
  void add_opener() override { names.push_back("opener"); }
  void add_deep_link() override { names.push_back("deep-link"); }
  void add_window_state(std::vector<host::WindowStateProperty> properties) override {
    names.push_back("window-state");
    remembered = std::move(properties);
  }
  void add_updater() override { names.push_back("updater"); }
  // Keeps only whether the handler can be called, but stores the rules whole so that a test can
  // compare them.
  void set_command_handler(host::CommandHandler handler, host::CallerRules refused_callers) override {
    has_handler = static_cast<bool>(handler);
    caller_rules = std::move(refused_callers);
  }
  void set_setup(host::SetupStep step) override { has_setup = static_cast<bool>(step); }
  std::vector<std::string> add_ons() const override { return names; }
  // A text in build_error takes the place of the application, which is how a test brings about a
  // failed start.
  Result<std::unique_ptr<host::RunnableApplication>> build(const host::Manifest&) override {
    if (build_error) return failure(*build_error);
    return std::make_unique<Stopped>();
  }

  // Gains one entry for each add-on call, in call order, so a repeated or misplaced registration
  // shows up.
  std::vector<std::string> names;
  std::vector<host::WindowStateProperty> remembered;
  bool has_handler = false;
  host::CallerRules caller_rules;
  bool has_setup = false;
  std::optional<std::string> build_error;
};

TEST(RunShell, RegistersTheAddOnsInOrderAndTheUpdaterOnlyWhenConfigured) {
  using Property = host::WindowStateProperty;
  for (const bool with_updater : {false, true}) {
    // A copy for each round, so the updater key added below does not carry over.
    host::Manifest manifest = shell_manifest();
    // An empty object is enough: the key's presence decides, not its contents.
    if (with_updater) manifest.add_on_configuration["updater"] = nlohmann::json::object();
    RecordingBuilder builder;
    EXPECT_EQ(run_shell_with(builder, manifest), 7) << "the loop's exit status is the process's";
    std::vector<std::string> expected = {"single-instance", "opener", "deep-link", "window-state"};
    if (with_updater) expected.push_back("updater");
    EXPECT_EQ(builder.names, expected);
    // Visibility is not among the remembered properties; whether the window shows is left to
    // set-up and the hidden argument.
    EXPECT_EQ(builder.remembered, (std::vector<Property>{Property::size, Property::position, Property::maximised, Property::full_screen}));
    EXPECT_TRUE(builder.has_handler);
    // The handler comes with whom it refuses by the calling frame alone.
    EXPECT_EQ(builder.caller_rules.commands, commands::caller_rules().commands);
    EXPECT_TRUE(builder.has_setup);
  }
}

// The statement runs in a child process whose error output is matched against the text, so the
// abort does not end the test run. GoogleTest runs suites whose names end in DeathTest ahead of
// the others, so the suffix should stay.
TEST(RunShellDeathTest, AFailedBuildAbortsWithTheHostsText) {
  RecordingBuilder builder;
  builder.build_error = "no display";
  EXPECT_DEATH(run_shell_with(builder, shell_manifest()), "NOXA Desktop failed to start: no display");
}

}  // namespace
}  // namespace noxa::shell

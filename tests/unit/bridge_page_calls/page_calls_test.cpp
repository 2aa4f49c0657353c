#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bridge/page_calls.hpp"
#include "core/text/page_scripts.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::bridge {
namespace {

using testing::FakeApplication;
using testing::FakeWindow;
using testing::logged_by;
using Operation = FakeWindow::Operation;

url::Url address(std::string_view text) { return *url::parse(text); }

TEST(NavigatePage, HandsTheAddressToThePageScript) {
  FakeApplication application;
  const auto main = application.add_window("main");
  const auto target = address("https://noxa.example/tickets/42?tab=\"open\"#top");
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }), "");
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::navigate_script(target.href())});
  EXPECT_TRUE(main->navigations().empty());
}

TEST(NavigatePage, FallsBackToANativeLoadWhenTheScriptCannotBeDelivered) {
  FakeApplication application;
  const auto main = application.add_window("main");
  main->fail(Operation::evaluate_script, "the web view is busy");
  const auto target = address("https://noxa.example/tickets/42");
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }),
            "[noxa-desktop] soft navigation failed, falling back: the web view is busy\n");
  EXPECT_EQ(main->navigations(), std::vector<std::string>{"https://noxa.example/tickets/42"});
  // The native load's own failure is not reported anywhere.
  main->fail(Operation::navigate, "refused");
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }),
            "[noxa-desktop] soft navigation failed, falling back: the web view is busy\n");
}

TEST(TellPageTheme, SendsTheSchemeAndLogsAFailure) {
  FakeApplication application;
  const auto main = application.add_window("main");
  tell_page_theme(*main, host::Theme::dark);
  tell_page_theme(*main, host::Theme::light);
  EXPECT_EQ(main->evaluated_scripts(),
            (std::vector<std::string>{text::theme_script("dark"), text::theme_script("light")}));
  main->mark_closed();
  EXPECT_EQ(logged_by([&] { tell_page_theme(*main, host::Theme::dark); }),
            "[noxa-desktop] could not tell the page about the theme: the window is gone\n");
}

TEST(DispatchCallAction, ReachesOnlyTheMainWindow) {
  FakeApplication application;
  const auto ring = application.add_window("ring");
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call-1", "accept"); }),
            "[noxa-desktop] call action accept had no window to reach\n");
  EXPECT_TRUE(ring->evaluated_scripts().empty());

  const auto main = application.add_window("main");
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call \"1\"\n", "decline"); }), "");
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::call_action_script("call \"1\"\n", "decline")});
  EXPECT_TRUE(ring->evaluated_scripts().empty());

  main->fail(Operation::evaluate_script, "the web view is gone");
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call-1", "accept"); }),
            "[noxa-desktop] could not dispatch the call action: the web view is gone\n");
}

TEST(SendWake, SendsTheWakeScriptAndIgnoresAFailureSilently) {
  FakeApplication application;
  const auto main = application.add_window("main");
  send_wake(*main);
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{std::string(text::WAKE_SCRIPT)});
  main->mark_closed();
  EXPECT_EQ(logged_by([&] { send_wake(*main); }), "");
}

}  // namespace
}  // namespace noxa::bridge

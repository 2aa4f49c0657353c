/*
 * Checks what the shell says to a page, and when it must stay silent, by reading back the scripts
 * and native loads that a fake window records and the lines written to the log. The theme, the
 * call action, the wake and the navigation each go out as one script. The tests differ in what
 * stands in the way: a failing script, a closed window, an absent main window or a document that
 * may not be spoken to. Of the four, navigation alone is expected to fall back to a native load.
 */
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

// The parse result is dereferenced unchecked, so pass only text that is a valid address.
url::Url address(std::string_view text) {
  return *url::parse(text);
}

const std::string PRODUCT_PAGE = "https://noxa.example/inbox";

TEST(NavigatePage, HandsTheAddressToThePageScript) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  const auto target = address("https://noxa.example/tickets/42?tab=\"open\"#top");
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }), "");
  // Built from href(), the parsed address's own text, so the check holds however the quotes in the
  // query are serialised.
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::navigate_script(target.href())});
  EXPECT_TRUE(main->navigations().empty());
}

TEST(NavigatePage, FallsBackToANativeLoadWhenTheScriptCannotBeDelivered) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  // Stays in force for both calls below, which is why the same log line is expected twice.
  main->fail(Operation::evaluate_script, "the web view is busy");
  const auto target = address("https://noxa.example/tickets/42");
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }),
            "[noxa-desktop] soft navigation failed, falling back: the web view is busy\n");
  EXPECT_EQ(main->navigations(), std::vector<std::string>{"https://noxa.example/tickets/42"});
  // The native load's own failure is not reported anywhere.
  main->fail(Operation::navigate, "refused");
  // The first fallback has already committed the target, which is still a product address, so the
  // script is tried again and fails again. Only that failure is logged; "refused" appears nowhere.
  EXPECT_EQ(logged_by([&] { navigate_page(*main, target); }),
            "[noxa-desktop] soft navigation failed, falling back: the web view is busy\n");
}

TEST(NavigatePage, DoesNotFallBackForAClosedWindow) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  // The empty log and the absent native load tell a closed window from a failing script, which
  // would cause both.
  main->mark_closed();
  EXPECT_EQ(logged_by([&] { navigate_page(*main, address("https://noxa.example/tickets/42")); }), "");
  EXPECT_TRUE(main->navigations().empty());
}

TEST(TellPageTheme, SendsTheSchemeAndLogsAFailureOfALiveWindowOnly) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  tell_page_theme(*main, host::Theme::dark);
  tell_page_theme(*main, host::Theme::light);
  EXPECT_EQ(main->evaluated_scripts(), (std::vector<std::string>{text::theme_script("dark"), text::theme_script("light")}));
  main->fail(Operation::evaluate_script, "the web view is busy");
  EXPECT_EQ(logged_by([&] { tell_page_theme(*main, host::Theme::dark); }),
            "[noxa-desktop] could not tell the page about the theme: the web view is busy\n");
  // A window that is gone has no page to tell, and that is nothing to report.
  main->mark_closed();
  // The script failure set above has not been lifted, so the empty log comes from the window being
  // closed.
  EXPECT_EQ(logged_by([&] { tell_page_theme(*main, host::Theme::dark); }), "");
}

TEST(DispatchCallAction, ReachesOnlyTheMainWindow) {
  FakeApplication application;
  // With only a "ring" window present the action is logged as undeliverable, not sent to whichever
  // window exists.
  const auto ring = application.add_window("ring");
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call-1", "accept"); }),
            "[noxa-desktop] call action accept had no window to reach\n");
  EXPECT_TRUE(ring->evaluated_scripts().empty());

  const auto main = application.add_window("main", PRODUCT_PAGE);
  // Quotes and a newline in the call id would break a script literal if pasted in raw. The
  // expectation goes through call_action_script, so this pins that the id is handed over
  // unchanged.
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call \"1\"\n", "decline"); }), "");
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{text::call_action_script("call \"1\"\n", "decline")});
  EXPECT_TRUE(ring->evaluated_scripts().empty());

  main->fail(Operation::evaluate_script, "the web view is gone");
  EXPECT_EQ(logged_by([&] { dispatch_call_action(application, "call-1", "accept"); }),
            "[noxa-desktop] could not dispatch the call action: the web view is gone\n");
}

TEST(PageCalls, SpeakOnlyToACommittedProductDocument) {
  // Whatever else is on top has the bridge object too; it must not hear a routed address
  // (with the token its query may carry), a call's answer or the wake.
  struct Case {
    std::string committed;
    // Kept apart from the theme flag because the shell's own asset page hears the theme but none
    // of the other three.
    bool product_scripts;  // navigation, call action and wake
    bool theme_script;
  };
  // A subdomain with a port still counts as the product, while plain http on the product's own
  // host does not and hears nothing, not even the theme.
  const std::vector<Case> cases = {
      {"https://noxa.example/inbox", true, true},
      {"https://app.noxa.example:8443/", true, true},
      {"noxa-asset://localhost/index.html", false, true},
      {"https://embed.video.example/v/1", false, false},
      {"http://noxa.example/", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  const auto target = address("https://noxa.example/tickets/7?token=secret");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.committed);
    FakeApplication application;
    // The label has to be "main": dispatch_call_action gets the application and finds the window
    // itself, and without one it would log a line and break the empty-log check.
    const auto main = application.add_window("main", each.committed);
    // The navigation goes last: the fake commits a native load at once.
    EXPECT_EQ(logged_by([&] {
                tell_page_theme(*main, host::Theme::dark);
                dispatch_call_action(application, "call-1", "accept");
                send_wake(*main);
                navigate_page(*main, target);
              }),
              "");
    // Filled in the order of the calls above, since the record is compared as a whole: four
    // scripts for a product page, one for the asset page, none for the rest.
    std::vector<std::string> expected;
    if (each.theme_script) expected.push_back(text::theme_script("dark"));
    if (each.product_scripts) {
      expected.push_back(text::call_action_script("call-1", "accept"));
      expected.push_back(std::string(text::WAKE_SCRIPT));
      expected.push_back(text::navigate_script(target.href()));
    }
    EXPECT_EQ(main->evaluated_scripts(), expected);
    // A navigation that may not be spoken to the page is loaded natively instead.
    EXPECT_EQ(main->navigations(), each.product_scripts ? std::vector<std::string>{} : std::vector<std::string>{target.href()});
  }
}

TEST(SendWake, SendsTheWakeScriptAndIgnoresAFailureSilently) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  send_wake(*main);
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{std::string(text::WAKE_SCRIPT)});
  // The wake to a closed window is dropped without a log line, as the theme and the navigation are
  // above.
  main->mark_closed();
  EXPECT_EQ(logged_by([&] { send_wake(*main); }), "");
}

}  // namespace
}  // namespace noxa::bridge

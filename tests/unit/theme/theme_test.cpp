#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "core/text/page_scripts.hpp"
#include "core/theme/theme.hpp"
#include "support/fake_host.hpp"
#include "support/logged_by.hpp"

namespace noxa::theme {
namespace {

using main_window::DARK_GROUND;
using main_window::LIGHT_GROUND;
using testing::FakeApplication;
using testing::FakeWindow;
using testing::logged_by;
using Operation = FakeWindow::Operation;
using Grounds = std::vector<std::optional<host::Colour>>;
using Scripts = std::vector<std::string>;

const std::string PRODUCT_PAGE = std::string(origin::PRODUCT_ORIGIN) + "/inbox";

TEST(FollowTheme, PaintsTheGroundOfTheWindowsThemeAndTellsThePageOnce) {
  struct Case {
    std::string name;
    Result<host::Theme> theme;
    host::Colour ground;
    std::string scheme;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"dark", host::Theme::dark, DARK_GROUND, "dark", ""},
      {"light", host::Theme::light, LIGHT_GROUND, "light", ""},
      {"unreadable",
       failure("no colour scheme"),
       LIGHT_GROUND,
       "light",
       "[noxa-desktop] could not read the window theme, assuming light: no colour scheme\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FakeApplication application;
    const auto main = application.add_window("main", PRODUCT_PAGE);
    if (each.theme) {
      main->set_theme(*each.theme);
    } else {
      main->fail(Operation::theme, each.theme.error());
    }
    EXPECT_EQ(logged_by([&] { follow_theme(application, *main); }), each.log);
    EXPECT_EQ(main->window_backgrounds(), Grounds{each.ground});
    EXPECT_EQ(main->webview_backgrounds(), Grounds{each.ground});
    EXPECT_EQ(main->evaluated_scripts(), Scripts{text::theme_script(each.scheme)});
  }
}

TEST(PaintGround, RepaintsTheWebViewOnlyOverARepaintedWindowAndLogsAFailure) {
  struct Case {
    std::string name;
    std::optional<Operation> failing;
    Grounds window;
    Grounds webview;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"both repainted", {}, {DARK_GROUND}, {DARK_GROUND}, ""},
      {"the window refuses",
       Operation::set_background_colour,
       {},
       {},
       "[noxa-desktop] could not repaint the native window ground: refused\n"},
      {"the web view refuses",
       Operation::set_webview_background_colour,
       {DARK_GROUND},
       {},
       "[noxa-desktop] could not repaint the native window ground: refused\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FakeApplication application;
    const auto main = application.add_window("main", PRODUCT_PAGE);
    if (each.failing) main->fail(*each.failing, "refused");
    EXPECT_EQ(logged_by([&] { paint_ground(*main, host::Theme::dark); }), each.log);
    EXPECT_EQ(main->window_backgrounds(), each.window);
    EXPECT_EQ(main->webview_backgrounds(), each.webview);
    if (each.failing == Operation::set_background_colour) {
      EXPECT_EQ(main->operations(), std::vector<Operation>{Operation::set_background_colour}) << "the web view is not even asked";
    }
  }
}

TEST(FollowTheme, StillTellsThePageWhenTheGroundCannotBeRepainted) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  main->set_theme(host::Theme::dark);
  main->fail(Operation::set_background_colour, "the visual has no alpha");
  EXPECT_EQ(logged_by([&] { follow_theme(application, *main); }),
            "[noxa-desktop] could not repaint the native window ground: the visual has no alpha\n");
  EXPECT_EQ(main->evaluated_scripts(), Scripts{text::theme_script("dark")});
}

TEST(PaintGround, SaysNothingOfAWindowThatIsGone) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  main->mark_closed();
  EXPECT_EQ(logged_by([&] { paint_ground(*main, host::Theme::dark); }), "");
}

TEST(FollowTheme, RepaintsAndTellsOnEveryThemeChangeOfTheMainWindowOnly) {
  FakeApplication application;
  const auto main = application.add_window("main", PRODUCT_PAGE);
  const auto ring = application.add_window("ring", PRODUCT_PAGE);
  follow_theme(application, *main);

  const std::vector<host::WindowEvent> ignored = {
      host::CloseRequested{},
      host::LoadFailed{PRODUCT_PAGE, host::LoadFailed::Kind::network, "refused"},
      host::WebProcessEnded{"crashed"},
  };
  for (const auto& event : ignored) EXPECT_EQ(main->emit(event), host::EventVerdict::proceed);
  EXPECT_EQ(main->window_backgrounds(), Grounds{LIGHT_GROUND}) << "other window events repaint nothing";
  EXPECT_EQ(main->evaluated_scripts(), Scripts{text::theme_script("light")});

  main->emit(host::ThemeChanged{host::Theme::dark});
  main->emit(host::ThemeChanged{host::Theme::light});
  EXPECT_EQ(main->window_backgrounds(), (Grounds{LIGHT_GROUND, DARK_GROUND, LIGHT_GROUND}));
  EXPECT_EQ(main->webview_backgrounds(), (Grounds{LIGHT_GROUND, DARK_GROUND, LIGHT_GROUND}));
  EXPECT_EQ(main->evaluated_scripts(), (Scripts{text::theme_script("light"), text::theme_script("dark"), text::theme_script("light")}));
  EXPECT_TRUE(ring->operations().empty()) << "the ring card is neither painted nor told";
}

}  // namespace
}  // namespace noxa::theme

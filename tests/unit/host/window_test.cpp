#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_host.hpp"

namespace noxa::host {
namespace {

using testing::FakeApplication;
using Operation = testing::FakeWindow::Operation;

// Callers act on the kind of a window's failure, so each way of failing must say its own:
// a live window that refuses, a closed window, and a handle kept past its application.
TEST(WindowHandle, TellsARefusalFromAWindowThatIsGone) {
  std::shared_ptr<testing::FakeWindow> kept;
  {
    auto application = std::make_shared<FakeApplication>();
    const auto main = application->add_window("main", "https://noxa.example/");
    kept = application->add_window("kept");

    main->fail(Operation::show, "the display refused");
    EXPECT_EQ(main->show(), WindowStatus(std::unexpected(WindowError::failed("the display refused"))));
    main->fail(Operation::current_address, "no document yet");
    EXPECT_EQ(main->current_address(), WindowResult<std::string>(std::unexpected(WindowError::failed("no document yet"))));

    main->mark_closed();
    const auto gone = std::unexpected(WindowError::gone());
    EXPECT_EQ(main->show(), WindowStatus(gone));
    EXPECT_EQ(main->evaluate_script("1"), WindowStatus(gone));
    EXPECT_EQ(main->current_address(), WindowResult<std::string>(gone));
    EXPECT_EQ(WindowError::gone().message, "the window is gone");
  }
  // A handle held past its application's end answers as a closed window does.
  EXPECT_EQ(kept->show(), WindowStatus(std::unexpected(WindowError::gone())));
}

}  // namespace
}  // namespace noxa::host

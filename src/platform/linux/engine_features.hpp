#pragma once

#include <array>
#include <string_view>

namespace noxa::platform {

// The engine's preferences that slow a page down while its window is hidden, minimised or
// covered, by their feature identifiers. WebKitGTK has no single switch; these three are what
// 2.50 offers. The backend test checks that the engine still knows each name.
inline constexpr std::array<std::string_view, 3> BACKGROUND_THROTTLING_FEATURES = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
};

}  // namespace noxa::platform

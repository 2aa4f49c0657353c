#pragma once

// The engine settings the shell chooses for what it is: one product page that runs all day,
// on whatever graphics the desktop has. scripts/bench.sh measures each of them against a
// window with the engine's defaults; docs/BENCH.md keeps the figures.

#include <webkit2/webkit2.h>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// Whether the desktop has a GPU the engine can draw with: a DRM render node. Without one,
// every GL context is Mesa's software rasteriser. Asked once; the answer is kept.
bool has_gpu_render_node();

// Where a web process's memory ends: past this footprint (its own anonymous memory) the
// engine first releases what it can and then ends the process, and the window reloads the
// product. The engine's own ceiling for its memory policies; far above what the product's
// page needs, far below what a runaway page would take from the desktop.
inline constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MIB = 3072;

// The memory settings of every web process the shell's context starts: the limit above with
// the engine's own thresholds for releasing memory on the way, and ending the process at the
// limit. The engine applies them only while its memory handling is on, which
// WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1 turns off in the web processes as well as the UI
// process; a user who set it is told once that the limit is off.
[[nodiscard]] FreedPtr<WebKitMemoryPressureSettings> web_process_memory_settings();

// Settings of every web view the shell makes.
void tune_view_settings(WebKitSettings* settings);

}  // namespace noxa::platform

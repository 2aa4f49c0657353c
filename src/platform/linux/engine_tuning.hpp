#pragma once

// The engine settings the shell chooses for what it is: one product page that runs all day,
// on whatever graphics the desktop has. scripts/bench.sh measures each of them against a
// window with the engine's defaults; docs/BENCH.md keeps the figures.

#include <webkit2/webkit2.h>

namespace noxa::platform {

// Whether the desktop has a GPU the engine can draw with: a DRM render node. Without one,
// every GL context is Mesa's software rasteriser. Asked once; the answer is kept.
bool has_gpu_render_node();

// The engine's switches that exist only as environment variables, set for this process and
// the engine processes it starts. Called first thing, before GLib starts a thread of its
// own, since the environment is not safe to change while another thread may read it.
void prepare_engine_environment();

// Settings of every web view the shell makes.
void tune_view_settings(WebKitSettings* settings);

}  // namespace noxa::platform

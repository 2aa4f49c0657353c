#include "platform/linux/engine_tuning.hpp"

#include <string_view>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

bool has_gpu_render_node() {
  static const bool found = [] {
    GDir* directory = g_dir_open("/dev/dri", 0, nullptr);
    if (!directory) return false;
    bool render_node = false;
    while (const char* name = g_dir_read_name(directory)) {
      if (std::string_view(name).starts_with("renderD")) render_node = true;
    }
    g_dir_close(directory);
    return render_node;
  }();
  return found;
}

void prepare_engine_environment() {
  // The engine's memory monitor in the UI process reads /proc/meminfo and the process's
  // cgroup a byte per system call every one to five seconds, visible or hidden, for the life
  // of the process: by far the largest part of what the shell burns while hidden. Its relief
  // (caches purged at 95% of the machine's memory) matters little to one page that keeps
  // small caches. A user who set the switch either way keeps it.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

void tune_view_settings(WebKitSettings* settings) {
  // On software GL the engine's compositor costs more than it saves: a GL context per page in
  // the web process and one in the UI process, each with the rasteriser's threads and
  // buffers, and shaders compiled at start. Painting on the CPU straight into shared memory
  // is lighter and paints the first frame sooner. A GPU keeps the engine's own choice.
  if (!has_gpu_render_node()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace noxa::platform

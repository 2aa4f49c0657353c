#include "platform/linux/engine_tuning.hpp"

#include <string_view>

#include "platform/linux/glib_handles.hpp"
#include "support/log.hpp"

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

FreedPtr<WebKitMemoryPressureSettings> web_process_memory_settings() {
  // The engine's one switch for its memory handling is all or nothing: it stops the UI
  // process's monitor of the machine's memory and, handed to every web process it starts,
  // their own handlers too, so no limit would ever end a web process. The shell leaves it
  // alone, and pays for the monitor in the UI process (it reads /proc/meminfo every one to
  // five seconds) to keep the limit.
  if (g_strcmp0(g_getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), "1") == 0) {
    log_line("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1 turns the engine's memory handling off: the web process has no memory limit");
  }
  FreedPtr<WebKitMemoryPressureSettings> settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), WEB_PROCESS_MEMORY_LIMIT_MIB);
  // Ended at the limit itself; the engine's thresholds for releasing memory (a third and a
  // half of the limit) and its poll (every 30 s, a read of the process's memory map) stay.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  return settings;
}

void tune_view_settings(WebKitSettings* settings) {
  // On software GL the engine's compositor costs more than it saves: a GL context per page in
  // the web process and one in the UI process, each with the rasteriser's threads and
  // buffers, and shaders compiled at start. Painting on the CPU straight into shared memory
  // is lighter and paints the first frame sooner. A GPU keeps the engine's own choice.
  if (!has_gpu_render_node()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace noxa::platform

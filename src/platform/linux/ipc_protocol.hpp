#pragma once

// The user messages between the web process extension and the UI process. Both sides
// include this header, so a name or a shape can never drift apart.

#include <cstddef>
#include <string>
#include <string_view>

namespace noxa::platform::ipc {

// Web process -> UI process: one `invoke` call. Parameters "(ssbs)": the command, the
// arguments as JSON text, whether the engine says the calling frame is the main frame,
// and the calling frame's own document address.
inline constexpr const char* invoke_message = "noxa-ipc-invoke";
inline constexpr const char* invoke_shape = "(ssbs)";

// UI process -> web process, as the reply to an invoke message. Parameters "(bs)":
// whether the promise resolves (false: it rejects) and the value as JSON text.
inline constexpr const char* reply_message = "noxa-ipc-reply";
inline constexpr const char* reply_shape = "(bs)";

// Web process -> UI process: the page's top-level document has an embedded frame (sent
// once per document, when the first one appears). No parameters.
inline constexpr const char* frames_message = "noxa-ipc-frames";

// The one call the host answers itself, for a window whose page may move it.
inline constexpr std::string_view begin_window_drag = "begin_window_drag";

// The largest argument text a page may send, in bytes of UTF-8.
inline constexpr std::size_t maximum_arguments_bytes = 1024 * 1024;

// Every command of the shell is a short name of lower-case letters and underscores; the
// extension refuses any other name before it leaves the web process, and the UI process
// checks again, since a web process that runs a hostile page cannot be trusted either.
inline constexpr std::size_t maximum_command_bytes = 64;

inline bool is_command_name(std::string_view name) {
  if (name.empty() || name.size() > maximum_command_bytes) return false;
  for (const char character : name) {
    if ((character < 'a' || character > 'z') && character != '_') return false;
  }
  return true;
}

// The most calls one frame may have waiting for the UI process at once, and the most that
// a page's embedded frames may have together; beyond that the extension refuses a call at
// once rather than queue it. The top-level document's own calls never wait behind a frame's.
inline constexpr unsigned maximum_calls_in_flight = 32;
inline constexpr unsigned maximum_embedded_calls_in_flight = 64;
// A top-level document's location calls have a budget of their own: each watch keeps one
// call parked in the shell for as long as nothing moves, and a map with many watches must
// neither be refused nor keep the document's other calls from going out.
inline constexpr unsigned maximum_location_calls_in_flight = 128;
inline constexpr const char* location_command = "noxa_locate";

// The global the extension defines in every frame.
inline constexpr const char* global_name = "__NOXA_IPC__";

// What the UI process hands the extension when a web process starts (its initialisation
// data), so the names and limits above are written once, here, and nowhere in the
// extension's script: "(ssuuuuu)", in the order of `InitialisationData`.
inline constexpr const char* initialisation_shape = "(ssuuuuu)";

struct InitialisationData {
  std::string global_name = ipc::global_name;
  std::string location_command = ipc::location_command;
  unsigned maximum_arguments_bytes = static_cast<unsigned>(ipc::maximum_arguments_bytes);
  unsigned maximum_command_bytes = static_cast<unsigned>(ipc::maximum_command_bytes);
  unsigned maximum_calls_in_flight = ipc::maximum_calls_in_flight;
  unsigned maximum_embedded_calls_in_flight = ipc::maximum_embedded_calls_in_flight;
  unsigned maximum_location_calls_in_flight = ipc::maximum_location_calls_in_flight;
};

}  // namespace noxa::platform::ipc

#pragma once

// The user messages between the web process extension and the UI process. Both sides
// include this header, so a name or a shape can never drift apart.

#include <cstddef>
#include <string>
#include <string_view>

#include "host/caller_rules.hpp"

namespace noxa::platform::ipc {

// Web process -> UI process: one `invoke` call. Parameters "(ssbs)": the command, the
// arguments as JSON text, whether the engine says the calling frame is the main frame,
// and the calling frame's own document address.
inline constexpr const char* INVOKE_MESSAGE = "noxa-ipc-invoke";
inline constexpr const char* INVOKE_SHAPE = "(ssbs)";

// UI process -> web process, as the reply to an invoke message. Parameters "(bs)":
// whether the promise resolves (false: it rejects) and the value as JSON text.
inline constexpr const char* REPLY_MESSAGE = "noxa-ipc-reply";
inline constexpr const char* REPLY_SHAPE = "(bs)";

// Web process -> UI process: the page's top-level document has an embedded frame (sent
// once per document, when the first one appears). No parameters.
inline constexpr const char* FRAMES_MESSAGE = "noxa-ipc-frames";

// Web process -> UI process: the user pressed Alt+Left or Alt+Right in a frame of the page
// and no listener of the page took the key (preventDefault). Parameters "(s)": "back" or
// "forward". The engine itself answers every arrow key as handled (it may scroll), so this
// is the one way the UI process learns that the page left such a key to the window.
inline constexpr const char* HISTORY_KEY_MESSAGE = "noxa-history-key";
inline constexpr const char* HISTORY_KEY_SHAPE = "(s)";

// The one call the host answers itself, for a window whose page may move it.
inline constexpr std::string_view BEGIN_WINDOW_DRAG = "begin_window_drag";

// The refusal of a well-formed name that is no command's, the same from either side.
inline std::string unknown_command(std::string_view name) {
  return "unknown command: " + std::string(name);
}

// The largest argument text a page may send, in bytes of UTF-8.
inline constexpr std::size_t MAXIMUM_ARGUMENTS_BYTES = 1024 * 1024;

// Every command of the shell is a short name of lower-case letters and underscores; the
// extension refuses any other name before it leaves the web process, and the UI process
// checks again, since a web process that runs a hostile page cannot be trusted either.
inline constexpr std::size_t MAXIMUM_COMMAND_BYTES = 64;

inline bool is_command_name(std::string_view name) {
  if (name.empty() || name.size() > MAXIMUM_COMMAND_BYTES) return false;
  for (const char character : name) {
    if ((character < 'a' || character > 'z') && character != '_') return false;
  }
  return true;
}

// The most calls one frame may have waiting for the UI process at once, and the most that
// a page's embedded frames may have together; beyond that the extension refuses a call at
// once rather than queue it. The top-level document's own calls never wait behind a frame's.
inline constexpr unsigned MAXIMUM_CALLS_IN_FLIGHT = 32;
inline constexpr unsigned MAXIMUM_EMBEDDED_CALLS_IN_FLIGHT = 64;
// A top-level document's location calls have a budget of their own: each watch keeps one
// call parked in the shell for as long as nothing moves, and a map with many watches must
// neither be refused nor keep the document's other calls from going out (the location
// command is the caller rules' own).
inline constexpr unsigned MAXIMUM_LOCATION_CALLS_IN_FLIGHT = 128;

// The global the extension defines in every frame.
inline constexpr const char* GLOBAL_NAME = "__NOXA_IPC__";

// What the UI process hands the extension when a web process starts (its initialisation
// data), so the names and limits above are written once, here, and nowhere in the
// extension's script, and the callers the command handler refuses by their frame alone
// come from the shell itself: "(suuuuuasasassssss)", in the order of `InitialisationData`
// (the caller rules: the commands, the checked commands, the local shell page's commands,
// the location command, the product host, the asset scheme, the asset host, the local shell
// page's refusal).
inline constexpr const char* INITIALISATION_SHAPE = "(suuuuuasasassssss)";

struct InitialisationData {
  std::string global_name = ipc::GLOBAL_NAME;
  unsigned maximum_arguments_bytes = static_cast<unsigned>(ipc::MAXIMUM_ARGUMENTS_BYTES);
  unsigned maximum_command_bytes = static_cast<unsigned>(ipc::MAXIMUM_COMMAND_BYTES);
  unsigned maximum_calls_in_flight = ipc::MAXIMUM_CALLS_IN_FLIGHT;
  unsigned maximum_embedded_calls_in_flight = ipc::MAXIMUM_EMBEDDED_CALLS_IN_FLIGHT;
  unsigned maximum_location_calls_in_flight = ipc::MAXIMUM_LOCATION_CALLS_IN_FLIGHT;
  host::CallerRules caller_rules;
};

}  // namespace noxa::platform::ipc

#pragma once

// The user messages between the web process extension and the UI process. Both sides
// include this header, so a name or a shape can never drift apart.

#include <cstddef>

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

// The largest argument text a page may send, in bytes of UTF-8.
inline constexpr std::size_t maximum_arguments_bytes = 1024 * 1024;

// The global the extension defines in every frame.
inline constexpr const char* global_name = "__NOXA_IPC__";

}  // namespace noxa::platform::ipc

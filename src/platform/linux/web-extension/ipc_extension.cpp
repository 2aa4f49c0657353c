// The web process extension: gives every frame's main world the page-side IPC object
// (`window.__NOXA_IPC__`, named by the UI process) and carries each call, with what the engine itself says about the
// calling frame, to the UI process as a user message. A call the UI process would refuse
// whatever it carries (by the caller rules it hands over) is answered here instead.

#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/origin/caller_rules.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/ipc_protocol.hpp"

namespace noxa::platform {
namespace {

// Installs the object. `post` is the native half; the page never sees it, only the frozen
// object that calls it. The global's name and the limits come from the UI process's
// initialisation data. The wrapper keeps its own copies of JSON.stringify, Promise and
// Object's functions from before any page script runs, so a page that replaces them later
// does not change how a call is made.
constexpr std::string_view INSTALLER_SOURCE = R"javascript(
(function (post, globalName, maximumArgumentsLength, maximumCommandLength, argumentsTooLarge) {
  'use strict';
  const stringify = JSON.stringify;
  const PromiseConstructor = Promise;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const invoke = function invoke(command, args) {
    return new PromiseConstructor(function (resolve, reject) {
      if (typeof command !== 'string') {
        reject('the command must be a string');
        return;
      }
      // A primitive string's length cannot be redefined by the page; a name longer than any
      // command's is refused before it is copied anywhere.
      if (command.length > maximumCommandLength) {
        reject('unknown command');
        return;
      }
      let text;
      try {
        text = args === undefined ? '{}' : stringify(args);
      } catch (error) {
        reject('the arguments cannot be sent as JSON');
        return;
      }
      if (typeof text !== 'string') {
        reject('the arguments cannot be sent as JSON');
        return;
      }
      // A cheap first test in UTF-16 units; the native half counts the UTF-8 bytes.
      if (text.length > maximumArgumentsLength) {
        reject(argumentsTooLarge);
        return;
      }
      post(command, text, resolve, reject);
    });
  };
  defineProperty(window, globalName, {
    value: freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
)javascript";

// Run in every embedded frame before its own scripts. The engine asks the UI process about
// a capture request without saying which frame made it, so a frame never gets that far:
// only the top-level document may ask for the microphone, camera or screen.
constexpr std::string_view EMBEDDED_FRAME_MEDIA_SOURCE = R"javascript(
(function () {
  'use strict';
  const refuse = function () {
    return Promise.reject(new DOMException('media capture is for the top-level document only', 'NotAllowedError'));
  };
  const seal = function (owner, name, value) {
    if (owner && Object.prototype.hasOwnProperty.call(owner, name)) {
      Object.defineProperty(owner, name, { value: value, writable: false, configurable: false, enumerable: true });
    }
  };
  const devices = typeof MediaDevices === 'function' ? MediaDevices.prototype : null;
  seal(devices, 'getUserMedia', refuse);
  seal(devices, 'getDisplayMedia', refuse);
  const legacy = function (constraints, success, failure) {
    if (typeof failure === 'function') failure(new DOMException('media capture is for the top-level document only', 'NotAllowedError'));
  };
  const navigatorType = typeof Navigator === 'function' ? Navigator.prototype : null;
  seal(navigatorType, 'getUserMedia', legacy);
  seal(navigatorType, 'webkitGetUserMedia', legacy);
})();
)javascript";

constexpr const char* ARGUMENTS_TOO_LARGE = "the arguments are larger than 1 MiB";

// The names and limits the UI process handed over when this web process started; without
// them no frame gets the object, since the extension cannot know what the shell accepts.
std::optional<ipc::InitialisationData>& initialisation() {
  static std::optional<ipc::InitialisationData> data;
  return data;
}

std::vector<std::string> read_names(GVariant* list) {
  std::vector<std::string> names;
  GVariantIter iterator;
  g_variant_iter_init(&iterator, list);
  const char* name = nullptr;
  while (g_variant_iter_next(&iterator, "&s", &name)) names.emplace_back(name);
  return names;
}

std::optional<ipc::InitialisationData> read_initialisation(const GVariant* given) {
  auto* value = const_cast<GVariant*>(given);  // GLib's reader takes a non-const pointer only
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE(ipc::INITIALISATION_SHAPE))) return std::nullopt;
  const char* global_name = nullptr;
  GVariant* commands = nullptr;
  GVariant* checked_commands = nullptr;
  GVariant* shell_page_commands = nullptr;
  const char* location_command = nullptr;
  const char* product_host = nullptr;
  const char* asset_scheme = nullptr;
  const char* asset_host = nullptr;
  const char* shell_page_refusal = nullptr;
  ipc::InitialisationData data;
  g_variant_get(value,
                "(&suuuuu@as@as@as&s&s&s&s&s)",
                &global_name,
                &data.maximum_arguments_bytes,
                &data.maximum_command_bytes,
                &data.maximum_calls_in_flight,
                &data.maximum_embedded_calls_in_flight,
                &data.maximum_location_calls_in_flight,
                &commands,
                &checked_commands,
                &shell_page_commands,
                &location_command,
                &product_host,
                &asset_scheme,
                &asset_host,
                &shell_page_refusal);
  auto owned_commands = ObjectPtr<GVariant>::adopt(commands);
  auto owned_checked_commands = ObjectPtr<GVariant>::adopt(checked_commands);
  auto owned_shell_page_commands = ObjectPtr<GVariant>::adopt(shell_page_commands);
  data.global_name = global_name;
  auto& rules = data.caller_rules;
  rules.commands = read_names(owned_commands.get());
  rules.checked_commands = read_names(owned_checked_commands.get());
  rules.shell_page_commands = read_names(owned_shell_page_commands.get());
  rules.location_command = location_command;
  rules.product_host = product_host;
  rules.asset_scheme = asset_scheme;
  rules.asset_host = asset_host;
  rules.shell_page_refusal = shell_page_refusal;
  return data;
}

// The answer the UI process would give this call whatever it carries, as JSON text, when the
// calling frame alone decides it: a name that is no command's, or a caller that may not use
// the command. Such a call is answered here and never crosses to the UI process, so a page
// that floods refused calls costs the UI thread nothing. Every other call goes over, and the
// UI process checks it again.
std::optional<std::string> refusal_in_this_process(const host::CallerRules& rules,
                                                   std::string_view command,
                                                   bool is_main_frame,
                                                   std::string_view frame_address) {
  if (command != ipc::BEGIN_WINDOW_DRAG && std::ranges::find(rules.commands, command) == rules.commands.end()) {
    return nlohmann::ordered_json(ipc::unknown_command(command)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return origin::refusal_by_frame(
      rules, command, is_main_frame ? origin::CallingFrame::top_level_document : origin::CallingFrame::embedded_frame, frame_address);
}

// What the native half keeps for one frame's object: the frame and its page, weakly,
// since either may go while the page's script still holds the function.
struct FrameBinding {
  FrameBinding(WebKitWebPage* calling_page, WebKitFrame* calling_frame) : page(calling_page), frame(calling_frame) {}
  WeakObject<WebKitWebPage> page;
  WeakObject<WebKitFrame> frame;
};

// The calls waiting for the UI process, by page and by frame. Everything here runs on the
// web process's main thread. A frame may have only so many calls in flight, and the page's
// embedded frames together only so many more, so that no frame, however many it makes of
// itself, can keep the top-level document from calling.
struct CallsInFlight {
  std::map<std::pair<guint64, guint64>, unsigned> by_frame;  // (page id, frame id)
  std::map<guint64, unsigned> embedded_by_page;
  std::map<std::pair<guint64, guint64>, unsigned> location_by_frame;  // the top-level documents' location calls
};

CallsInFlight& calls_in_flight() {
  static CallsInFlight counts;
  return counts;
}

// One call waiting for the UI process's reply. It counts against its frame (and, for an
// embedded frame, its page's embedded frames) for as long as it lives.
struct PendingCall {
  PendingCall(guint64 calling_page,
              guint64 calling_frame,
              bool from_embedded_frame,
              bool on_location_budget,
              JSCValue* resolve_function,
              JSCValue* reject_function)
      : page(calling_page),
        frame(calling_frame),
        embedded(from_embedded_frame),
        location(on_location_budget),
        resolve(ObjectPtr<JSCValue>::add_reference(resolve_function)),
        reject(ObjectPtr<JSCValue>::add_reference(reject_function)) {
    auto& counts = calls_in_flight();
    ++counts_of(counts)[{page, frame}];
    if (embedded) ++counts.embedded_by_page[page];
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    auto& counts = calls_in_flight();
    auto& by_frame = counts_of(counts);
    if (auto found = by_frame.find({page, frame}); found != by_frame.end() && --found->second == 0) {
      by_frame.erase(found);
    }
    if (!embedded) return;
    if (auto found = counts.embedded_by_page.find(page); found != counts.embedded_by_page.end() && --found->second == 0) {
      counts.embedded_by_page.erase(found);
    }
  }
  std::map<std::pair<guint64, guint64>, unsigned>& counts_of(CallsInFlight& counts) const {
    return location ? counts.location_by_frame : counts.by_frame;
  }
  guint64 page;
  guint64 frame;
  bool embedded;
  bool location;
  ObjectPtr<JSCValue> resolve;
  ObjectPtr<JSCValue> reject;
};

bool has_room(const ipc::InitialisationData& limits, guint64 page, guint64 frame, bool embedded, bool location) {
  const auto& counts = calls_in_flight();
  const auto& by_frame = location ? counts.location_by_frame : counts.by_frame;
  const unsigned limit = location ? limits.maximum_location_calls_in_flight : limits.maximum_calls_in_flight;
  const auto of_frame = by_frame.find({page, frame});
  if (of_frame != by_frame.end() && of_frame->second >= limit) return false;
  if (!embedded) return true;
  const auto of_page = counts.embedded_by_page.find(page);
  return of_page == counts.embedded_by_page.end() || of_page->second < limits.maximum_embedded_calls_in_flight;
}

void call_with_string(JSCValue* function, const char* text) {
  auto ignored = ObjectPtr<JSCValue>::adopt(jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE));
}

// Settles with a value given as JSON text, as a reply from the UI process is settled.
bool call_with_json(JSCValue* function, const std::string& json_text) {
  JSCContext* context = jsc_value_get_context(function);
  auto value = ObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, json_text.c_str()));
  if (!value) {
    jsc_context_clear_exception(context);
    return false;
  }
  auto ignored = ObjectPtr<JSCValue>::adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
  return true;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  ErrorSlot error;
  auto reply =
      ObjectPtr<WebKitUserMessage>::adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
  if (!reply) {
    // The view is going away (or the UI process never answered): the page is leaving too.
    call_with_string(call->reject.get(), ("the shell did not answer: " + error.message()).c_str());
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (std::string_view(webkit_user_message_get_name(reply.get())) != ipc::REPLY_MESSAGE || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc::REPLY_SHAPE))) {
    call_with_string(call->reject.get(), "the shell sent a malformed reply");
    return;
  }
  gboolean resolved = FALSE;
  const char* json_text = nullptr;
  g_variant_get(parameters, "(b&s)", &resolved, &json_text);
  JSCContext* context = jsc_value_get_context(call->resolve.get());
  auto value = ObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, json_text));
  if (!value) {
    jsc_context_clear_exception(context);
    call_with_string(call->reject.get(), "the shell sent a malformed reply");
    return;
  }
  JSCValue* settle = resolved ? call->resolve.get() : call->reject.get();
  auto ignored = ObjectPtr<JSCValue>::adopt(jsc_value_function_call(settle, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

void post_call(JSCValue* command, JSCValue* arguments, JSCValue* resolve, JSCValue* reject, gpointer data) {
  const auto& binding = *static_cast<FrameBinding*>(data);
  if (!resolve || !reject || !jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  if (!command || !jsc_value_is_string(command) || !arguments || !jsc_value_is_string(arguments)) {
    call_with_string(reject, "the command must be a string");
    return;
  }
  CharPtr command_text(jsc_value_to_string(command));
  CharPtr arguments_text(jsc_value_to_string(arguments));
  if (!command_text || !arguments_text) {
    call_with_string(reject, "the call could not be read");
    return;
  }
  const auto& limits = *initialisation();  // no object, hence no call, without it
  if (!ipc::is_command_name(command_text.get()) || std::string_view(command_text.get()).size() > limits.maximum_command_bytes) {
    call_with_string(reject, "unknown command");
    return;
  }
  if (std::string_view(arguments_text.get()).size() > limits.maximum_arguments_bytes) {
    call_with_string(reject, ARGUMENTS_TOO_LARGE);
    return;
  }
  // The frame is asked at call time: the engine, not the page, says which frame is calling
  // and which document it shows.
  auto page = binding.page.lock();
  auto frame = binding.frame.lock();
  if (!page || !frame) {
    call_with_string(reject, "the calling frame is gone");
    return;
  }
  const gboolean is_main_frame = webkit_frame_is_main_frame(frame.get());
  const char* frame_address = webkit_frame_get_uri(frame.get());
  const auto& rules = limits.caller_rules;
  if (auto refusal = refusal_in_this_process(rules, command_text.get(), is_main_frame != FALSE, frame_address ? frame_address : "")) {
    if (!call_with_json(reject, *refusal)) call_with_string(reject, "the call was refused");
    return;
  }
  // A frame that floods the shell is told at once, here, rather than queueing work for the
  // UI process that serves every other page too.
  const guint64 page_id = webkit_web_page_get_id(page.get());
  const guint64 frame_id = webkit_frame_get_id(frame.get());
  // Only the top-level document may locate, so only its location calls get their budget.
  const bool location_budget = is_main_frame != FALSE && command_text.get() == rules.location_command;
  if (!has_room(limits, page_id, frame_id, is_main_frame == FALSE, location_budget)) {
    call_with_string(reject, "too many calls are waiting for the shell");
    return;
  }
  auto message = ObjectPtr<WebKitUserMessage>::adopt(webkit_user_message_new(
      ipc::INVOKE_MESSAGE,
      g_variant_new(ipc::INVOKE_SHAPE, command_text.get(), arguments_text.get(), is_main_frame, frame_address ? frame_address : "")));
  auto* call = new PendingCall(page_id, frame_id, is_main_frame == FALSE, location_budget, resolve, reject);
  webkit_web_page_send_message_to_view(page.get(), message.get(), nullptr, &on_reply, call);
}

// Listens, in a script world of the extension's own (pages can neither see nor replace its
// listener), for the history keys the user presses in the frame. Once the event has been
// through every listener of the page, a key nobody took is reported. Only the user's own
// keys count: an event a script made up is not trusted.
constexpr std::string_view HISTORY_KEYS_SOURCE = R"javascript(
(function (report) {
  'use strict';
  const later = setTimeout;
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
    const step = event.key === 'ArrowLeft' ? 'back' : event.key === 'ArrowRight' ? 'forward' : '';
    if (!step) return;
    later(function () {
      if (!event.defaultPrevented) report(step);
    }, 0);
  }, true);
})
)javascript";

void report_history_key(const char* step, gpointer data) {
  const auto& page = *static_cast<WeakObject<WebKitWebPage>*>(data);
  const std::string_view wanted = step ? step : "";
  if (wanted != "back" && wanted != "forward") return;
  auto live = page.lock();
  if (!live) return;
  auto message =
      ObjectPtr<WebKitUserMessage>::adopt(webkit_user_message_new(ipc::HISTORY_KEY_MESSAGE, g_variant_new(ipc::HISTORY_KEY_SHAPE, step)));
  webkit_web_page_send_message_to_view(live.get(), message.get(), nullptr, nullptr, nullptr);
}

void on_keys_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto context = ObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  auto report = ObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context.get(),
      nullptr,
      G_CALLBACK(report_history_key),
      new WeakObject<WebKitWebPage>(page),
      [](gpointer owned) { std::unique_ptr<WeakObject<WebKitWebPage>> freed(static_cast<WeakObject<WebKitWebPage>*>(owned)); },
      G_TYPE_NONE,
      1,
      G_TYPE_STRING));
  auto installer = ObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(context.get(), HISTORY_KEYS_SOURCE.data(), static_cast<gssize>(HISTORY_KEYS_SOURCE.size())));
  if (installer && jsc_value_is_function(installer.get())) {
    auto ignored = ObjectPtr<JSCValue>::adopt(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, report.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(context.get());
}

// The pages whose current top-level document has reported an embedded frame already.
std::set<guint64>& pages_with_frames() {
  static std::set<guint64> pages;
  return pages;
}

// Tells the UI process, once per top-level document, that the document has embedded
// frames: its navigation guard then waits for the engine to name the main frame before it
// acts on an address the engine cannot load.
void note_frame(WebKitWebPage* page, WebKitFrame* frame) {
  const guint64 page_id = webkit_web_page_get_id(page);
  if (webkit_frame_is_main_frame(frame)) {
    pages_with_frames().erase(page_id);
    return;
  }
  if (!pages_with_frames().insert(page_id).second) return;
  auto message = ObjectPtr<WebKitUserMessage>::adopt(webkit_user_message_new(ipc::FRAMES_MESSAGE, nullptr));
  webkit_web_page_send_message_to_view(page, message.get(), nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  note_frame(page, frame);
  const auto& limits = initialisation();
  if (!limits) return;
  auto context = ObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  if (!webkit_frame_is_main_frame(frame)) {
    auto sealed = ObjectPtr<JSCValue>::adopt(
        jsc_context_evaluate(context.get(), EMBEDDED_FRAME_MEDIA_SOURCE.data(), static_cast<gssize>(EMBEDDED_FRAME_MEDIA_SOURCE.size())));
    jsc_context_clear_exception(context.get());
  }
  auto* binding = new FrameBinding(page, frame);
  auto post = ObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      context.get(),
      nullptr,
      G_CALLBACK(post_call),
      binding,
      [](gpointer owned) { std::unique_ptr<FrameBinding> freed(static_cast<FrameBinding*>(owned)); },
      G_TYPE_NONE,
      4,
      JSC_TYPE_VALUE,
      JSC_TYPE_VALUE,
      JSC_TYPE_VALUE,
      JSC_TYPE_VALUE));
  auto installer = ObjectPtr<JSCValue>::adopt(
      jsc_context_evaluate(context.get(), INSTALLER_SOURCE.data(), static_cast<gssize>(INSTALLER_SOURCE.size())));
  if (!installer || !jsc_value_is_function(installer.get())) {
    jsc_context_clear_exception(context.get());
    return;
  }
  auto ignored = ObjectPtr<JSCValue>::adopt(jsc_value_function_call(installer.get(),
                                                                    JSC_TYPE_VALUE,
                                                                    post.get(),
                                                                    G_TYPE_STRING,
                                                                    limits->global_name.c_str(),
                                                                    G_TYPE_UINT,
                                                                    limits->maximum_arguments_bytes,
                                                                    G_TYPE_UINT,
                                                                    limits->maximum_command_bytes,
                                                                    G_TYPE_STRING,
                                                                    ARGUMENTS_TOO_LARGE,
                                                                    G_TYPE_NONE));
  jsc_context_clear_exception(context.get());
}

}  // namespace
}  // namespace noxa::platform

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* user_data) {
  auto& data = noxa::platform::initialisation();
  data = noxa::platform::read_initialisation(user_data);
  if (!data) {
    g_warning("the web process extension was started without the shell's initialisation data: pages cannot call the shell");
    return;
  }
  // The main world is where the page's own scripts run; every frame of every page gets
  // the object there, and each frame's calls say which frame they come from.
  g_signal_connect(
      webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(noxa::platform::on_window_object_cleared), nullptr);
  // The history keys' listener lives in a world of its own for the life of the process.
  WebKitScriptWorld* keys_world = webkit_script_world_new_with_name("noxa-keys");
  g_signal_connect(keys_world, "window-object-cleared", G_CALLBACK(noxa::platform::on_keys_world_cleared), nullptr);
}

// Gives the page `window.__echo(text)`: a promise of the text, carried to the UI process as
// the user message "echo" and back. The least a page-to-program round trip can cost.
#include <webkit2/webkit-web-extension.h>

typedef struct {
  JSCValue* resolve;
  JSCValue* reject;
} Pending;

static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  Pending* pending = data;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : NULL;
  JSCValue* settle = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) ? pending->resolve : pending->reject;
  JSCValue* ignored =
      jsc_value_function_call(settle, G_TYPE_STRING, parameters ? g_variant_get_string(parameters, NULL) : "no reply", G_TYPE_NONE);
  g_clear_object(&ignored);
  g_clear_object(&reply);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  g_free(pending);
}

static void post(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer data) {
  WebKitWebPage* page = data;
  char* value = jsc_value_to_string(text);
  Pending* pending = g_new0(Pending, 1);
  pending->resolve = g_object_ref(resolve);
  pending->reject = g_object_ref(reject);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("echo", g_variant_new_take_string(value)), NULL, on_reply, pending);
}

static const char installer[] =
    "(function (post) { window.__echo = function (text) {"
    " return new Promise(function (resolve, reject) { post(String(text), resolve, reject); }); }; })";

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function =
      jsc_value_new_function(context, NULL, G_CALLBACK(post), page, NULL, G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, installer, -1);
  JSCValue* ignored = jsc_value_function_call(install, JSC_TYPE_VALUE, function, G_TYPE_NONE);
  g_clear_object(&ignored);
  g_clear_object(&install);
  g_clear_object(&function);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
}

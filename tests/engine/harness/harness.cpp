// The real-engine test harness: one GTK window with one WebKitGTK web view that loads a
// page, runs the test's script in it and exits 0 when every check passed, 1 otherwise,
// after printing a readable report.
//
// The page reaches the harness through a script message handler with reply; the
// page-side half (harness.js) gives the test a small API: checks, a fake host IPC whose
// answers the test scripts, a record of console errors, and native operations (switch
// the colour scheme, save a snapshot, evaluate a shell-to-page script, remember values
// across documents, list the navigations the view was asked to make).
//
// With --photo-server the harness also serves pictures from 127.0.0.1 over https (with a
// certificate that the web view trusts for that host alone) and over plain http, and
// remembers every request, so a test can tell which addresses the page really fetched.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge/bridge_script.hpp"
#include "embedded/noxa_engine_harness_files.hpp"
#include "embedded/noxa_shell_pages.hpp"
#include "page_templates.hpp"
#include "platform/linux/glib_handles.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The backend's own ownership of GLib resources.
using noxa::platform::CharPtr;
using noxa::platform::ErrorPtr;
using noxa::platform::ObjectPtr;

// The C++ side does nothing with the mode but turn it into a word in the page's configuration (see
// harness_prelude); acting on it is left to the page-side script.
enum class IpcMode { Fake, None, InvokeNotFunction };
// Decides which script run() adds between harness.js and the tests: the full init script, the bare
// bridge script, or nothing.
enum class BridgeMode { None, WithPrelude, WithoutPrelude };

// Filled by main() from the command line and then moved into the Harness, which only reads it from
// there on.
struct Options {
  // When this is empty, the test scheme serves a blank document. With shell_page set, the first
  // load goes to the packaged page instead.
  std::string page_html_file;  // served at noxa-test://test/ for every path
  bool shell_page = false;     // a packaged page at noxa-asset://localhost/{shell_page_file}
  std::string shell_page_file = "index.html";
  int window_width = 800;
  int window_height = 640;
  std::string photo_server_directory;  // holds certificate.pem and key.pem; empty: no server
  BridgeMode bridge = BridgeMode::None;
  IpcMode ipc = IpcMode::Fake;
  std::vector<std::string> test_files;  // run in this order, after the bridge
  bool dark = false;
  bool reduced_motion = false;
  std::string snapshot_directory = ".";
  unsigned deadline_seconds = 60;
};

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string. Binary
// mode keeps the bytes as they are on disk.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Linear search for an exact match. Paths carry a leading slash, as in "/harness.js", so a lookup
// for "harness.js" would not find that entry.
std::optional<std::string_view> embedded_file(std::span<const noxa::embedded::File> files, std::string_view path) {
  for (const auto& file : files) {
    if (file.path == path) return file.text();
  }
  return std::nullopt;
}

// Chosen by suffix alone, and case-sensitive: "/index.html" gives text/html, while an unlisted
// suffix such as ".svg" falls through to application/octet-stream. The results are string
// literals, so the pointer stays valid for good.
const char* content_type(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// The picture the photo server serves: a made-up portrait (a head and shoulders on a
// coloured ground), drawn here so that no person's photo ships with the tests.
std::string draw_portrait() {
  constexpr int SIZE = 240;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
  cairo_t* cairo = cairo_create(surface);
  // The gradient runs straight down, from y = 0 at the top edge to y = 240 at the bottom.
  cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, 0, SIZE);
  cairo_pattern_add_color_stop_rgb(ground, 0, 0.36, 0.62, 0.86);
  cairo_pattern_add_color_stop_rgb(ground, 1, 0.18, 0.32, 0.58);
  cairo_set_source(cairo, ground);
  cairo_paint(cairo);
  // The cairo context holds its own reference to its source, so this only gives up ours.
  cairo_pattern_destroy(ground);
  cairo_set_source_rgb(cairo, 0.93, 0.76, 0.62);
  // The head: a circle around (120, 96) with radius 46, so it spans y = 50 to y = 142.
  cairo_arc(cairo, SIZE / 2.0, 96, 46, 0, 2 * G_PI);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 0.95, 0.55, 0.25);
  // The shoulders: the upper half of a circle around (120, 280) with radius 110. Cairo's y axis
  // points down, so the angles from pi to 2 pi are the upper half. It peaks at y = 170, and
  // whatever lies below y = 240 is cut off by the image edge.
  cairo_arc(cairo, SIZE / 2.0, SIZE + 40, 110, G_PI, 2 * G_PI);
  cairo_fill(cairo);
  cairo_destroy(cairo);
  std::string bytes;
  // Cairo hands over the PNG in pieces, so the callback appends. It has to be a lambda without
  // captures to convert to a C function pointer, which is why the string travels through the
  // closure argument.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// Everything runs on the GTK main loop: run() sets up the view, and then the static callbacks get
// the harness back from their user data pointer and gather results, logs and requests in the
// members, without locks. Those callbacks hold the plain address of the object, so it must neither
// move nor go away while the loop runs. The run ends when the page sends "finish" or when
// something calls stop_with_problem(), and print_report() turns what was gathered into the exit
// code.
class Harness {
 public:
  explicit Harness(Options options) : options_(std::move(options)) {}

  // Returns 2 when the setup fails before any page is loaded, otherwise the 0 or 1 of
  // print_report().
  int run() {
    GtkSettings* settings = gtk_settings_get_default();
    // WebKitGTK derives the page's prefers-color-scheme and prefers-reduced-motion from these
    // settings. They are set before the web view exists, so the first document already sees them.
    // The second one is inverted: reduced motion means animations off.
    g_object_set(settings,
                 "gtk-application-prefer-dark-theme",
                 options_.dark ? TRUE : FALSE,
                 "gtk-enable-animations",
                 options_.reduced_motion ? FALSE : TRUE,
                 nullptr);

    // All files are read before a window is made, so a wrong path ends the run at once. The order
    // of the command line is kept, because the scripts are injected in that order.
    for (const auto& file : options_.test_files) {
      auto text = read_file(file);
      if (!text) return fail_at_start("cannot read the test script " + file);
      test_scripts_.push_back(*text);
    }
    if (!options_.page_html_file.empty()) {
      auto text = read_file(options_.page_html_file);
      if (!text) return fail_at_start("cannot read the page " + options_.page_html_file);
      page_html_ = *text;
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    if (!options_.photo_server_directory.empty()) {
      // Has to come before harness_prelude() is called below: the ports are known only once the
      // server listens, and the prelude writes them into the page's configuration.
      if (auto problem = start_photo_server(context)) return fail_at_start(*problem);
    }
    webkit_web_context_register_uri_scheme(context, "noxa-asset", &Harness::serve_shell_page, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "noxa-test", &Harness::serve_test_page, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "noxa-asset");
    webkit_security_manager_register_uri_scheme_as_secure(security, "noxa-test");

    content_manager_ = ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // User scripts run in the order they were added. The harness goes first, so that its
    // configuration and API are in place when the bridge starts, and the tests go last, so that
    // they find both.
    add_user_script(harness_prelude());
    switch (options_.bridge) {
      case BridgeMode::WithPrelude:
        add_user_script(noxa::bridge::build_bridge_init_script("0.2.0"));
        break;
      case BridgeMode::WithoutPrelude:
        add_user_script(std::string(noxa::bridge::bridge_script()));
        break;
      case BridgeMode::None:
        break;
    }
    for (const auto& script : test_scripts_) add_user_script(script);

    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // detail after "::" has to equal the name registered on the next line, or on_message would
    // never be called.
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::noxaHarness", G_CALLBACK(&Harness::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), "noxaHarness", nullptr);

    // The web view is owned by the window, which this harness owns until it exits.
    web_view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_manager_.get(), "web-context", context, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.window_width, options_.window_height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&Harness::on_decide_policy), this);
    g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(&Harness::on_web_process_terminated), this);
    g_signal_connect(web_view_, "load-failed", G_CALLBACK(&Harness::on_load_failed), this);
    gtk_widget_show_all(window_);

    // The timer starts before the load, so a page that never comes up is also ended by the
    // deadline.
    deadline_source_ = g_timeout_add_seconds(options_.deadline_seconds, &Harness::on_deadline, this);

    const std::string address = options_.shell_page ? "noxa-asset://localhost/" + options_.shell_page_file : "noxa-test://test/index.html";
    webkit_web_view_load_uri(web_view_, address.c_str());

    loop_ = g_main_loop_new(nullptr, FALSE);
    // Blocks here until "finish", the deadline or the end of the web process quits the loop.
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // The id is 0 once the deadline has fired. GLib has dropped the source by then, and removing
    // it again would log a critical warning.
    if (deadline_source_ != 0) g_source_remove(deadline_source_);
    // The web view belongs to the window, so web_view_ must not be used after this line.
    gtk_widget_destroy(window_);
    if (photo_server_.get()) soup_server_disconnect(photo_server_.get());
    return print_report();
  }

 private:
  // Code 2 keeps a run that could not start apart from a test that failed, which gives 1.
  int fail_at_start(const std::string& text) {
    std::cerr << "harness: " << text << "\n";
    return 2;
  }

  // Builds one script out of the configuration and harness.js. The assignment comes first, so
  // harness.js can read the global from its first statement on. JSON is a valid JavaScript
  // expression, so the start reads, for example, window.__NOXA_HARNESS_CONFIG__ = {"ipc":"fake"};
  // and "photoServer" is added only when the server runs.
  std::string harness_prelude() const {
    auto script = embedded_file(noxa::engine_harness::files(), "/harness.js");
    Json configuration;
    configuration["ipc"] = options_.ipc == IpcMode::Fake                ? "fake"
                           : options_.ipc == IpcMode::InvokeNotFunction ? "invoke-not-function"
                                                                        : "none";
    if (!photo_origins_.empty()) configuration["photoServer"] = photo_origins_;
    return "window.__NOXA_HARNESS_CONFIG__ = " + configuration.dump() + ";\n" + std::string(script.value_or(""));
  }

  // Listens on two free ports of 127.0.0.1, one for https and one for plain http; only
  // this one certificate is trusted, and only for that host.
  std::optional<std::string> start_photo_server(WebKitWebContext* context) {
    const std::string directory = options_.photo_server_directory;
    GError* raw_error = nullptr;
    auto certificate = ObjectPtr<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_files((directory + "/certificate.pem").c_str(), (directory + "/key.pem").c_str(), &raw_error));
    // Takes over the error, if there is one, so it is freed on every way out. After a success
    // raw_error is still null, as GLib needs it to be when it is passed again to the listen calls
    // below.
    ErrorPtr error(raw_error);
    if (!certificate.get()) return "cannot read the photo server's certificate: " + std::string(error->message);
    photo_server_ =
        ObjectPtr<SoupServer>::adopt(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate.get(), nullptr)));
    soup_server_add_handler(photo_server_.get(), nullptr, &Harness::serve_photo, this, nullptr);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. Both listeners are
    // limited to IPv4 because the origins below are built with 127.0.0.1.
    for (auto flags : {SoupServerListenOptions(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY), SOUP_SERVER_LISTEN_IPV4_ONLY}) {
      if (!soup_server_listen_local(photo_server_.get(), 0, flags, &raw_error)) {
        error.reset(raw_error);
        return "the photo server cannot listen: " + std::string(error->message);
      }
    }
    GSList* addresses = soup_server_get_uris(photo_server_.get());
    for (GSList* item = addresses; item; item = item->next) {
      auto* uri = static_cast<GUri*>(item->data);
      const std::string scheme = g_uri_get_scheme(uri);
      photo_origins_[scheme] = scheme + "://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
    }
    // The caller owns both the list and the addresses in it, so both are freed here.
    g_slist_free_full(addresses, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), "127.0.0.1");
    // Drawn once and then left alone, because serve_photo hands out this very buffer.
    photo_portrait_ = draw_portrait();
    return std::nullopt;
  }

  // /photo.png is the portrait; every other path is missing.
  static void serve_photo(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<Harness*>(data);
    GUri* address = soup_server_message_get_uri(message);
    const char* query = g_uri_get_query(address);
    // Recorded before the path is looked at, so requests that end in 404 are listed too.
    // "/photo.png?s=96" gives the path "/photo.png" and the query "s=96"; without a question mark
    // the query is null.
    self->photo_requests_.push_back({{"scheme", g_uri_get_scheme(address)}, {"path", path}, {"query", query ? Json(query) : Json()}});
    if (std::string_view(path) == "/photo.png") {
      soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
      // SOUP_MEMORY_STATIC makes libsoup use the bytes without copying them, so the buffer must
      // stay unchanged until the response has been sent. As a member, photo_portrait_ outlives the
      // handler call.
      soup_server_message_set_response(
          message, "image/png", SOUP_MEMORY_STATIC, self->photo_portrait_.data(), self->photo_portrait_.size());
    } else {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "not found", 9);
    }
  }

  // Injected at document start, so the script runs before the page's own scripts, and in the top
  // frame only, so frames inside the page get neither harness nor tests. It runs again in each new
  // top-level document, which is why values that must outlast a navigation are kept in store_.
  void add_user_script(const std::string& source) {
    auto script = ObjectPtr<WebKitUserScript>::adopt(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_manager_.get(), script.get());
  }

  // WebKit reads the stream after this function has returned, while the bytes may belong to a
  // local string of the caller, as in serve_test_page. The stream therefore gets its own copy and
  // frees it with g_free.
  static void serve_bytes(WebKitURISchemeRequest* request, std::string_view bytes, const char* type) {
    auto stream = ObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(bytes.size()), type);
  }

  // Ends the request with an error, which the page sees as a failed load. A request has to be
  // finished once, either here or in serve_bytes, or the load would hang.
  static void serve_not_found(WebKitURISchemeRequest* request) {
    ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }

  // The path is looked up as it stands: no index page is filled in, and a path that is not
  // embedded becomes a load error.
  static void serve_shell_page(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const std::string path = webkit_uri_scheme_request_get_path(request);
    auto file = embedded_file(noxa::shell_pages::files(), path);
    if (!file) return serve_not_found(request);
    serve_bytes(request, *file, content_type(path));
  }

  // Every path of the test scheme serves the test's page, so a hard navigation to any
  // address of it lands on a document that runs the test script again.
  static void serve_test_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Harness*>(data);
    // An empty --page file counts as no page here and also gives the blank document.
    const std::string html =
        self->page_html_.empty() ? "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>" : self->page_html_;
    serve_bytes(request, html, "text/html; charset=utf-8");
  }

  // Only watches: returning FALSE leaves the decision to WebKit's default. The address is noted
  // when the navigation is asked for, so it is listed even if the load then fails. Decisions about
  // new windows and responses are not recorded.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Harness*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      auto* request = webkit_navigation_action_get_request(action);
      self->navigations_.push_back(webkit_uri_request_get_uri(request));
    }
    return FALSE;
  }

  // Without its process the page can no longer send "finish", so the run stops here instead of
  // waiting for the deadline.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<Harness*>(data)->stop_with_problem("the web process ended");
  }

  // A failed load is only logged and does not end the run or fail it by itself. If the test cannot
  // go on because of it, the deadline stops the run and the log line shows the cause.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<Harness*>(data);
    // A load that the page's own script replaced by another is cancelled, which is fine.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    self->log_.push_back(std::string("load failed: ") + uri + ": " + error->message);
    return FALSE;
  }

  static gboolean on_deadline(gpointer data) {
    auto* self = static_cast<Harness*>(data);
    // Returning G_SOURCE_REMOVE drops the source, so the id is cleared to keep run() from removing
    // it a second time.
    self->deadline_source_ = 0;
    self->stop_with_problem("the test did not finish before its deadline of " + std::to_string(self->options_.deadline_seconds) + " s");
    return G_SOURCE_REMOVE;
  }

  // The first problem is kept, since later ones may only follow from it. The loop has to exist by
  // now; quitting makes run() go on to the report once the current callback has returned.
  void stop_with_problem(std::string problem) {
    if (!problem_) problem_ = std::move(problem);
    g_main_loop_quit(loop_);
  }

  // Expects an object such as {"op": "log", "data": "hello"}. A value without a JSON form yields a
  // null text, which is read as "null", and the parser is told not to throw but to return a
  // discarded value. Neither is an object, so both end in the error reply. TRUE tells WebKit that
  // the reply is taken care of, now or later.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Harness*>(data);
    CharPtr text(jsc_value_to_json(value, 0));
    Json message = Json::parse(text ? text.get() : "null", nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed harness message");
      return TRUE;
    }
    self->handle(message, reply, jsc_value_get_context(value));
    return TRUE;
  }

  // The value crosses over as JSON text and is rebuilt in the JavaScript context that the message
  // came from. Callers that have nothing to say pass nullptr, which arrives in the page as null.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Json& value) {
    const std::string text = value.dump();
    auto result = ObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
  }

  // Carries a reply across an asynchronous WebKit call. It is created with new, and the finishing
  // callback takes it into a unique_ptr. The reply is a plain pointer whose extra reference is
  // taken and released by hand, while the context reference is released by ObjectPtr. Only
  // snapshots use the name.
  struct PendingReply {
    Harness* harness;
    WebKitScriptMessageReply* reply;
    ObjectPtr<JSCContext> context;
    std::string name;
  };

  // Each branch has to answer the reply once, or the page's promise would stay open. Most do so
  // before returning; "evaluate" and "snapshot" pass the reply on and answer from their callbacks.
  void handle(const Json& message, WebKitScriptMessageReply* reply, JSCContext* context) {
    const std::string operation = message["op"];
    const Json data = message.value("data", Json());
    if (operation == "result") {
      // Stored as sent; whether a check passed is judged only in print_report().
      results_.push_back(data);
      answer(reply, context, nullptr);
    } else if (operation == "log") {
      log_.push_back(data.is_string() ? data.get<std::string>() : data.dump());
      answer(reply, context, nullptr);
    } else if (operation == "finish") {
      finished_ = true;
      answer(reply, context, nullptr);
      // Quitting takes effect after this callback returns, so the answer above is given first.
      g_main_loop_quit(loop_);
    } else if (operation == "store-put") {
      // Kept in this process, so the value survives when the page goes to another document.
      // Putting the same key again replaces the value.
      store_[data.value("key", "")] = data.value("value", Json());
      answer(reply, context, nullptr);
    } else if (operation == "store-get") {
      auto found = store_.find(data.value("key", ""));
      // An unknown key gives null, so the page cannot tell it from a stored null.
      answer(reply, context, found == store_.end() ? Json() : found->second);
    } else if (operation == "navigations") {
      // The whole list since the start; reading does not clear it, and the same goes for the photo
      // requests.
      answer(reply, context, Json(navigations_));
    } else if (operation == "photo-requests") {
      answer(reply, context, photo_requests_);
    } else if (operation == "set-dark") {
      // Changes the setting while the page is open, so a test can watch the page react to the new
      // colour scheme. Without a "dark" value it switches to light.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", data.value("dark", false) ? TRUE : FALSE, nullptr);
      answer(reply, context, nullptr);
    } else if (operation == "evaluate") {
      evaluate(data, reply, context);
    } else if (operation == "snapshot") {
      snapshot(data.value("name", "snapshot"), data.value("transparent", false), reply, context);
    } else {
      webkit_script_message_reply_return_error_message(reply, ("unknown harness operation " + operation).c_str());
    }
  }

  // Evaluates one of the shell's own shell-to-page scripts, built by the shell's own
  // builders, exactly as the shell does: fire and forget in the top-level document. The
  // reply comes when the evaluation has run.
  void evaluate(const Json& data, WebKitScriptMessageReply* reply, JSCContext* context) {
    // Strings are passed without quotes and everything else as JSON text: ["a", 3, {"b": 1}]
    // becomes a, 3 and {"b":1}.
    std::vector<std::string> arguments;
    for (const auto& argument : data.value("arguments", Json::array())) {
      arguments.push_back(argument.is_string() ? argument.get<std::string>() : argument.dump());
    }
    auto script = noxa::engine_harness::page_template(data.value("template", ""), arguments);
    if (!script) {
      // An unusable template rejects the page's promise, unlike a script that fails while running,
      // which on_evaluated reports inside a normal answer.
      webkit_script_message_reply_return_error_message(reply, script.error().c_str());
      return;
    }
    // The reply has to outlive on_message, which returns before the evaluation is done.
    // on_evaluated gives this reference back.
    webkit_script_message_reply_ref(reply);
    auto* pending = new PendingReply{this, reply, ObjectPtr<JSCContext>::add_reference(context), ""};
    webkit_web_view_evaluate_javascript(
        web_view_, script->c_str(), static_cast<gssize>(script->size()), nullptr, nullptr, nullptr, &Harness::on_evaluated, pending);
  }

  // Answers with {"value": ...} or {"error": ...}, so a test can inspect a script failure as data.
  // A result that has no JSON form, such as undefined, becomes a null value.
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* raw_error = nullptr;
    auto value = ObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    ErrorPtr error(raw_error);
    Json outcome;
    if (error) {
      outcome["error"] = error->message;
    } else {
      CharPtr text(value ? jsc_value_to_json(value.get(), 0) : nullptr);
      outcome["value"] = text ? Json::parse(text.get(), nullptr, false) : Json();
    }
    answer(pending->reply, pending->context.get(), outcome);
    webkit_script_message_reply_unref(pending->reply);
  }

  // A transparent snapshot leaves out the web view's own background, so it shows exactly
  // what a page in a transparent window paints.
  void snapshot(const std::string& name, bool transparent, WebKitScriptMessageReply* reply, JSCContext* context) {
    // Same arrangement as in evaluate(): this reference is given back at the end of on_snapshot.
    webkit_script_message_reply_ref(reply);
    auto* pending = new PendingReply{this, reply, ObjectPtr<JSCContext>::add_reference(context), name};
    webkit_web_view_get_snapshot(web_view_,
                                 WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr,
                                 &Harness::on_snapshot,
                                 pending);
  }

  // Writes the picture and answers with either its path or an error. With the default directory,
  // the name "menu" ends up in "./menu.png", and an existing file of that name is replaced. The
  // directory must already exist, since cairo does not create it.
  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* raw_error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
    ErrorPtr error(raw_error);
    Json outcome;
    if (!surface) {
      outcome["error"] = error ? error->message : "no snapshot";
    } else {
      const std::string path = pending->harness->options_.snapshot_directory + "/" + pending->name + ".png";
      const auto status = cairo_surface_write_to_png(surface, path.c_str());
      // The finish call handed the surface over to us, so it is released whether or not the
      // writing worked.
      cairo_surface_destroy(surface);
      if (status == CAIRO_STATUS_SUCCESS)
        outcome["path"] = path;
      else
        outcome["error"] = std::string("cannot write ") + path;
    }
    answer(pending->reply, pending->context.get(), outcome);
    webkit_script_message_reply_unref(pending->reply);
  }

  // Prints log lines, then checks, then the reasons for a bad run, then the totals. With three
  // results of which one failed it ends in "2 checks passed, 1 failed" and returns 1.
  int print_report() {
    std::size_t failures = 0;
    for (const auto& line : log_) std::cout << "# " << line << "\n";
    for (const auto& result : results_) {
      // A result without "passed" counts as a failure, so an incomplete message cannot turn a run
      // green.
      const bool passed = result.value("passed", false);
      const std::string name = result.value("name", "(unnamed)");
      if (passed) {
        std::cout << "ok - " << name << "\n";
      } else {
        ++failures;
        std::cout << "not ok - " << name << "\n";
        if (result.contains("detail")) std::cout << "    " << result["detail"].get<std::string>() << "\n";
      }
    }
    // No failures is not enough: the test must also have said that it finished, nothing may have
    // stopped it, and it must have made at least one check. Otherwise a script that broke off
    // early would pass.
    bool good = failures == 0 && finished_ && !problem_ && !results_.empty();
    if (problem_) std::cout << "harness: " << *problem_ << "\n";
    // Left out when there is a problem, because the line above already explains why the test did
    // not finish.
    if (!finished_ && !problem_) std::cout << "harness: the test never finished\n";
    if (results_.empty()) std::cout << "harness: the test made no checks\n";
    std::cout << (results_.size() - failures) << " checks passed, " << failures << " failed\n";
    std::cout.flush();
    return good ? 0 : 1;
  }

  Options options_;
  std::vector<std::string> test_scripts_;
  std::string page_html_;
  ObjectPtr<WebKitUserContentManager> content_manager_;
  // Not owned: the window holds the view, and the pointer is good only until run() destroys the
  // window.
  WebKitWebView* web_view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // 0 means that no deadline timer is pending.
  guint deadline_source_ = 0;
  std::vector<Json> results_;
  std::vector<std::string> log_;
  std::vector<std::string> navigations_;
  std::map<std::string, Json> store_;
  ObjectPtr<SoupServer> photo_server_;
  // Maps a scheme to its origin; empty means that no photo server runs.
  Json photo_origins_ = Json::object();
  Json photo_requests_ = Json::array();
  std::string photo_portrait_;
  bool finished_ = false;
  // Set only by stop_with_problem(); having a value makes the run fail even if every check passed.
  std::optional<std::string> problem_;
};

// Returns the exit code, so that main() can print the help and leave in one statement.
int usage() {
  std::cerr << "usage: noxa_engine_harness (--page FILE | --shell-page | --shell-page-file NAME)\n"
               "         [--bridge | --bridge-without-prelude] [--ipc fake|none|invoke-not-function] --test FILE...\n"
               "         [--dark] [--reduced-motion] [--window-size WIDTHxHEIGHT] [--photo-server CERTIFICATE_DIR]\n"
               "         [--snapshot-dir DIR] [--deadline SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes GTK's own options out of argv, so it has to run before the loop below, which rejects
  // everything it does not know.
  gtk_init(&argc, &argv);
  Options options;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    // Moves index forward as it takes the value, so the loop does not read that value as an
    // option. Whatever follows is taken, even if it begins with dashes; nullopt means that the
    // command line has ended.
    auto next = [&]() -> std::optional<std::string> {
      if (index + 1 >= argc) return std::nullopt;
      return std::string(argv[++index]);
    };
    if (argument == "--page") {
      auto value = next();
      if (!value) return usage();
      options.page_html_file = *value;
    } else if (argument == "--shell-page") {
      options.shell_page = true;
    } else if (argument == "--shell-page-file") {
      auto value = next();
      if (!value) return usage();
      // Naming a file implies --shell-page, so the two need not be given together.
      options.shell_page = true;
      options.shell_page_file = *value;
    } else if (argument == "--window-size") {
      auto value = next();
      // Both numbers are needed: "1024x768" converts two and is accepted, "1024" converts one and
      // leads to the usage text.
      if (!value || std::sscanf(value->c_str(), "%dx%d", &options.window_width, &options.window_height) != 2) {
        return usage();
      }
    } else if (argument == "--photo-server") {
      auto value = next();
      if (!value) return usage();
      options.photo_server_directory = *value;
    } else if (argument == "--bridge") {
      options.bridge = BridgeMode::WithPrelude;
    } else if (argument == "--bridge-without-prelude") {
      options.bridge = BridgeMode::WithoutPrelude;
    } else if (argument == "--ipc") {
      auto value = next();
      if (!value) return usage();
      if (*value == "fake")
        options.ipc = IpcMode::Fake;
      else if (*value == "none")
        options.ipc = IpcMode::None;
      else if (*value == "invoke-not-function")
        options.ipc = IpcMode::InvokeNotFunction;
      else
        return usage();
    } else if (argument == "--test") {
      auto value = next();
      if (!value) return usage();
      // Each --test adds one file, so several scripts need the option repeated.
      options.test_files.push_back(*value);
    } else if (argument == "--dark") {
      options.dark = true;
    } else if (argument == "--reduced-motion") {
      options.reduced_motion = true;
    } else if (argument == "--snapshot-dir") {
      auto value = next();
      if (!value) return usage();
      options.snapshot_directory = *value;
    } else if (argument == "--deadline") {
      auto value = next();
      if (!value) return usage();
      options.deadline_seconds = static_cast<unsigned>(std::strtoul(value->c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  // Without a test script nothing would ever send "finish", and the run would only wait for its
  // deadline.
  if (options.test_files.empty()) return usage();
  // Lives on main's stack until run() returns, which keeps the address held by the callbacks valid
  // for the whole loop.
  Harness harness(std::move(options));
  return harness.run();
}

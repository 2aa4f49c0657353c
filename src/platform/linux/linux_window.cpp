#include "platform/linux/linux_window.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/ui_thread.hpp"
#include "noxa/build_settings.hpp"
#include "platform/linux/context_menu.hpp"
#include "platform/linux/downloads.hpp"
#include "platform/linux/engine_features.hpp"
#include "platform/linux/engine_tuning.hpp"
#include "platform/linux/ipc_protocol.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/load_errors.hpp"
#include "platform/linux/x11_time.hpp"
#include "support/log.hpp"

namespace noxa::platform {
namespace {

// Schemes the engine loads by itself (and so answers with a resource and a response).
bool is_loaded_by_engine(const std::string& address) {
  const std::string scheme = take_string(g_uri_parse_scheme(address.c_str()));
  for (const std::string_view loaded : {std::string_view("http"),
                                        std::string_view("https"),
                                        std::string_view("data"),
                                        std::string_view("blob"),
                                        std::string_view("about"),
                                        settings::ASSET_SCHEME}) {
    if (g_ascii_strcasecmp(scheme.c_str(), std::string(loaded).c_str()) == 0) return true;
  }
  return false;
}

GdkRGBA to_rgba(const host::Colour& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

std::string css_for(const host::Colour& colour) {
  char text[128];
  std::snprintf(text,
                sizeof text,
                "window { background-color: rgba(%u, %u, %u, %.4f); background-image: none; }",
                unsigned{colour.red},
                unsigned{colour.green},
                unsigned{colour.blue},
                colour.alpha / 255.0);
  return text;
}

void send_reply(WebKitUserMessage* message, WebKitWebView* view, bool resolved, const std::string& json_text) {
  // A reply for a web view that has gone has nowhere to go; the page died with it.
  if (!view) return;
  auto reply = ObjectPtr<WebKitUserMessage>::adopt(
      webkit_user_message_new(ipc::REPLY_MESSAGE, g_variant_new(ipc::REPLY_SHAPE, resolved ? TRUE : FALSE, json_text.c_str())));
  webkit_user_message_send_reply(message, reply.get());
}

}  // namespace

NativeWindow::NativeWindow(LinuxApplication& application, std::string label) : application_(application), label_(std::move(label)) {}

NativeWindow::~NativeWindow() {
  connections_.clear();
  if (!destroyed_ && window_) gtk_widget_destroy(window_.get());
}

namespace {

// Each runs in the top-level frame of every document, at its start, before the page's scripts.
void add_initialisation_scripts(WebKitUserContentManager* content, const std::vector<std::string>& scripts) {
  for (const std::string& source : scripts) {
    auto script = ObjectPtr<WebKitUserScript>::adopt(webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
}

// The web view: its content (the initialisation scripts), its engine settings and its web
// process (its own context, or the related view's process).
ObjectPtr<WebKitWebView> build_view(LinuxApplication& application, const host::WindowSettings& settings, WebKitWebView* related_view) {
  auto content = ObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_initialisation_scripts(content.get(), settings.initialisation_scripts);

  auto web_settings = ObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  tune_view_settings(web_settings.get());
  if (!settings.background_throttling) {
    auto features = ObjectPtr<WebKitFeatureList>::adopt(webkit_settings_get_all_features());
    for (gsize index = 0; index < webkit_feature_list_get_length(features.get()); ++index) {
      WebKitFeature* feature = webkit_feature_list_get(features.get(), index);
      const std::string_view identifier = webkit_feature_get_identifier(feature);
      for (std::string_view wanted : BACKGROUND_THROTTLING_FEATURES) {
        if (identifier == wanted) webkit_settings_set_feature_enabled(web_settings.get(), feature, FALSE);
      }
    }
  }

  if (settings.media_capture_handler) enable_media_capture(web_settings.get());
  // The engine offers Inspect Element, and so its web inspector, only with developer extras.
  webkit_settings_set_enable_developer_extras(web_settings.get(), settings.developer_tools ? TRUE : FALSE);

  GObject* view = related_view ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                       "related-view",
                                                       related_view,
                                                       "user-content-manager",
                                                       content.get(),
                                                       "settings",
                                                       web_settings.get(),
                                                       nullptr))
                               : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                       "web-context",
                                                       application.web_context(),
                                                       "user-content-manager",
                                                       content.get(),
                                                       "settings",
                                                       web_settings.get(),
                                                       nullptr));
  return ObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(view));
}

}  // namespace

Result<std::shared_ptr<NativeWindow>> NativeWindow::create(LinuxApplication& application,
                                                           const host::WindowSettings& settings,
                                                           WebKitWebView* related_view) {
  std::shared_ptr<NativeWindow> native(new NativeWindow(application, settings.label));
  native->navigation_handler_ = settings.navigation_handler;
  native->download_handlers_ = settings.downloads;
  native->minimum_inner_size_ = settings.minimum_inner_size;
  native->browser_habits_ = settings.browser_habits;
  native->developer_tools_ = settings.developer_tools;
  native->view_ = build_view(application, settings, related_view);
  native->build_window(settings);
  native->connect_signals();
  return native;
}

void NativeWindow::build_window(const host::WindowSettings& settings) {
  window_ = ObjectPtr<GtkWidget>::add_reference(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* gtk_window = window();
  GtkWidget* view_widget = GTK_WIDGET(view());

  gtk_window_set_title(gtk_window, settings.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(settings.inner_size.width), static_cast<int>(settings.inner_size.height));
  if (settings.resizable) {
    // The size request of the web view is the window's inner minimum: GTK turns it into
    // the window manager's minimum-size hint, so the user cannot drag the window smaller.
    if (settings.minimum_inner_size) {
      gtk_widget_set_size_request(
          view_widget, static_cast<int>(settings.minimum_inner_size->width), static_cast<int>(settings.minimum_inner_size->height));
    }
  } else {
    // GTK sizes a window that cannot be resized to its content's request and ignores the
    // default size, so the content asks for exactly the inner size.
    gtk_widget_set_size_request(view_widget, static_cast<int>(settings.inner_size.width), static_cast<int>(settings.inner_size.height));
  }
  gtk_window_set_resizable(gtk_window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, settings.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, settings.always_on_top ? TRUE : FALSE);
  // A window that does not take the focus when it shows still takes it when clicked.
  gtk_window_set_focus_on_map(gtk_window, settings.takes_focus ? TRUE : FALSE);
  takes_focus_on_map_ = settings.takes_focus;
  shows_once_loaded_ = settings.shows_once_loaded;
  movable_by_page_ = settings.movable_by_page && !settings.decorated;
  gtk_window_set_skip_taskbar_hint(gtk_window, settings.in_task_bar ? FALSE : TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, settings.in_task_bar ? FALSE : TRUE);
  if (settings.position) gtk_window_move(gtk_window, static_cast<int>(settings.position->x), static_cast<int>(settings.position->y));
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_.get(), visual);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view(), &clear);
  }
  if (settings.window_background) set_background_colour(settings.window_background);
  if (settings.webview_background) set_webview_background_colour(settings.webview_background);

  if (settings.media_capture_handler) media_prompt_ = std::make_unique<MediaCapturePrompt>(gtk_window, *settings.media_capture_handler);

  if (browser_habits_) {
    // The find bar floats over the page, so the page keeps the whole window.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view_widget);
    gtk_container_add(GTK_CONTAINER(gtk_window), overlay);
    gtk_widget_show(overlay);
    find_bar_ = std::make_unique<FindBar>(GTK_OVERLAY(overlay), view());
    printer_ = std::make_unique<PagePrinter>(gtk_window, view());
  } else {
    gtk_container_add(GTK_CONTAINER(gtk_window), view_widget);
  }
  gtk_widget_show(view_widget);
  gtk_application_add_window(application_.gtk_application(), gtk_window);
}

void NativeWindow::connect_signals() {
  // The native window outlives its connections (they are its members), so it is the signals' data.
  GtkWindow* gtk_window = window();
  WebKitWebView* web_view = view();
  auto& connections = connections_;
  connections.push_back(connect_signal(gtk_window, "delete-event", &NativeWindow::on_delete, this));
  connections.push_back(connect_signal(gtk_window, "destroy", &NativeWindow::on_destroy, this));
  connections.push_back(connect_signal(gtk_window, "configure-event", &NativeWindow::on_configure, this));
  connections.push_back(connect_signal(gtk_window, "window-state-event", &NativeWindow::on_window_state, this));
  connections.push_back(connect_signal(web_view, "decide-policy", &NativeWindow::on_decide_policy, this));
  connections.push_back(connect_signal(web_view, "create", &NativeWindow::on_create, this));
  connections.push_back(connect_signal(web_view, "load-failed", &NativeWindow::on_load_failed, this));
  connections.push_back(connect_signal(web_view, "load-failed-with-tls-errors", &NativeWindow::on_tls_errors, this));
  connections.push_back(connect_signal(web_view, "user-message-received", &NativeWindow::on_user_message, this));
  connections.push_back(connect_signal(web_view, "load-changed", &NativeWindow::on_load_changed, this));
  connections.push_back(connect_signal(web_view, "resource-load-started", &NativeWindow::on_resource_load_started, this));
  connections.push_back(connect_signal(web_view, "web-process-terminated", &NativeWindow::on_web_process_terminated, this));
  connections.push_back(connect_signal(web_view, "permission-request", &NativeWindow::on_permission_request, this));
  connections.push_back(connect_signal(gtk_window, "key-press-event", &NativeWindow::on_key_press, this));
  connections.push_back(connect_signal_after(gtk_window, "key-press-event", &NativeWindow::on_unclaimed_key, this));
  // Before the engine's own handlers, which take every button they are given.
  connections.push_back(connect_signal(web_view, "button-press-event", &NativeWindow::on_button, this));
  connections.push_back(connect_signal(web_view, "button-release-event", &NativeWindow::on_button, this));
  connections.push_back(connect_signal(web_view, "notify::is-web-process-responsive", &NativeWindow::on_responsiveness, this));
  connections.push_back(connect_signal(web_view, "print", &NativeWindow::on_print, this));
  connections.push_back(connect_signal(web_view, "context-menu", &NativeWindow::on_context_menu, this));
  open_in_browser_action_ = ObjectPtr<GSimpleAction>::adopt(g_simple_action_new("open-in-browser", G_VARIANT_TYPE_STRING));
  connections.push_back(connect_signal(open_in_browser_action_.get(), "activate", &NativeWindow::on_open_in_browser, this));
  download_action_ = ObjectPtr<GSimpleAction>::adopt(g_simple_action_new("download", G_VARIANT_TYPE_STRING));
  connections.push_back(connect_signal(download_action_.get(), "activate", &NativeWindow::on_download_from_menu, this));
}

void NativeWindow::start(const host::WindowSettings& settings) {
  if (auto* keeper = application_.window_state()) keeper->restore(label_, window(), settings);
  // Realising the window gives the web view its size before the page exists, so the page is
  // laid out at that size and no size change is left for the first frame to wait on.
  if (shows_once_loaded_) gtk_widget_realize(window_.get());
  if (!settings.first_address.empty()) navigate(settings.first_address);
  if (!settings.visible_at_creation) return;
  if (page_loading_) {
    pending_show_ = takes_focus_on_map_ ? Focus::take : Focus::leave;
  } else {
    gtk_widget_show(window_.get());
  }
}

void NativeWindow::destroy() {
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void NativeWindow::show(Focus focus) {
  if (page_loading_) {
    pending_show_ = focus;
    return;
  }
  GtkWindow* gtk_window = window();
  if (focus == Focus::take) {
    gtk_window_present(gtk_window);
    return;
  }
  if (!gtk_widget_get_visible(GTK_WIDGET(gtk_window))) {
    // Mapped with no claim on the focus: the window manager leaves the keyboard where it is.
    gtk_window_set_focus_on_map(gtk_window, FALSE);
    gtk_widget_show(GTK_WIDGET(gtk_window));
    gtk_window_set_focus_on_map(gtk_window, takes_focus_on_map_ ? TRUE : FALSE);
  }
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk_window))) gdk_window_raise(surface);
}

void NativeWindow::load_settled() {
  if (!page_loading_) return;
  page_loading_ = false;
  if (const auto focus = std::exchange(pending_show_, std::nullopt)) show(*focus);
}

void NativeWindow::replace_initialisation_scripts(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view());
  webkit_user_content_manager_remove_all_scripts(content);
  add_initialisation_scripts(content, scripts);
}

void NativeWindow::stay_above(GtkWindow* parent) {
  // Unset first: setting the same parent again rewrites the hint, and a window manager that
  // met the hint while the parent was withdrawn (a hidden main window) reads it anew.
  gtk_window_set_transient_for(window(), nullptr);
  gtk_window_set_transient_for(window(), parent);
}

void NativeWindow::set_urgent(bool urgent) {
  urgency_look_.reset();
  if (destroyed_) return;
  const auto step = urgency_.want(urgent, UrgencyPacing::Clock::now());
  if (step.apply_now) {
    gtk_window_set_urgency_hint(window(), urgent ? TRUE : FALSE);
    urgency_.applied(UrgencyPacing::Clock::now());
    return;
  }
  if (!step.delay) return;
  const guint id = g_timeout_add(
      static_cast<guint>(step.delay->count()),
      [](gpointer self) -> gboolean {
        auto& native = *static_cast<NativeWindow*>(self);
        native.urgency_look_.forget();
        native.set_urgent(native.urgency_.wanted());
        return G_SOURCE_REMOVE;
      },
      this);
  g_source_set_name_by_id(id, "noxa-urgency-hint");
  urgency_look_ = SourceHandle(id);
}

void NativeWindow::set_background_colour(std::optional<host::Colour> colour) {
  GtkStyleContext* style = gtk_widget_get_style_context(window_.get());
  if (background_provider_) {
    gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(background_provider_.get()));
    background_provider_.reset();
  }
  if (!colour) return;
  background_provider_ = ObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  const std::string css = css_for(*colour);
  gtk_css_provider_load_from_data(background_provider_.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(background_provider_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void NativeWindow::set_webview_background_colour(std::optional<host::Colour> colour) {
  const GdkRGBA rgba = colour ? to_rgba(*colour) : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view(), &rgba);
}

void NativeWindow::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(
      view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool NativeWindow::evaluate_script_if(const std::string& script, const std::function<bool(std::string_view)>& accepts) {
  if (!accepts(committed_address_)) return false;
  evaluate_script(script);
  return true;
}

Result<std::string> NativeWindow::current_address() const {
  if (committed_address_.empty()) return failure("no document has committed in the web view");
  return committed_address_;
}

void NativeWindow::navigate(const std::string& address) {
  page_loading_ = shows_once_loaded_;
  webkit_web_view_load_uri(view(), address.c_str());
}

std::uint64_t NativeWindow::add_listener(host::WindowEventListener listener) {
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, std::make_shared<host::WindowEventListener>(std::move(listener)));
  return id;
}

void NativeWindow::remove_listener(std::uint64_t id) {
  listeners_.erase(id);
}

host::EventVerdict NativeWindow::emit(const host::WindowEvent& event) {
  // A listener may add or remove listeners, or close the window, while this runs; it works
  // on a copy and keeps the native window alive until the last listener has returned.
  auto keep_alive = shared_from_this();
  std::vector<std::shared_ptr<host::WindowEventListener>> listeners;
  for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  // Every listener hears the event; one that prevents the default action is enough.
  auto verdict = host::EventVerdict::proceed;
  for (const auto& listener : listeners) {
    if ((*listener)(event) == host::EventVerdict::prevent_default) verdict = host::EventVerdict::prevent_default;
  }
  return verdict;
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // Not prevented: GTK's default handler destroys the window.
  return native.emit(host::CloseRequested{}) == host::EventVerdict::prevent_default ? TRUE : FALSE;
}

void NativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (native.destroyed_) return;
  native.destroyed_ = true;
  native.urgency_look_.reset();
  if (auto* keeper = native.application_.window_state()) keeper->window_closing(native.label_, native.window());
  // The application drops its reference here, which may end the native window; nothing below may
  // touch it.
  const std::string label = native.label_;
  native.application_.forget_window(label);
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (auto* keeper = native.application_.window_state()) keeper->window_changed(native.label_, native.window());
  return FALSE;
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  native.full_screen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (auto* keeper = native.application_.window_state()) keeper->window_changed(native.label_, native.window());
  return FALSE;
}

host::NavigationVerdict NativeWindow::ask_handler(const std::string& address, host::NavigationRequest::Kind kind) {
  if (!navigation_handler_ || !*navigation_handler_) return host::NavigationVerdict::allow;
  auto keep_alive = shared_from_this();
  return (*navigation_handler_)(host::NavigationRequest{address, kind});
}

gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      native.note_navigation(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      if (!native.navigation_handler_) return FALSE;
      // The navigation action does not say which frame it is for, and an embedded frame's
      // navigation must never reach the desktop. A load the engine performs itself proceeds
      // and is judged once the engine names the main frame's load (its main resource, its
      // response). Any other scheme (mail, telephone, deep links, unknown schemes) the
      // engine cannot load: while the document has no embedded frame, the navigation can
      // only be the top document's and is judged now, before a load starts and cancels what
      // the page has in flight; otherwise it proceeds, an embedded frame's attempt fails
      // inside that frame, and the main frame's failure is where it is judged.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string address = to_string(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      if (is_loaded_by_engine(address) || native.document_has_frames_ || !native.handed_elsewhere(address)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string address = to_string(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      // A second web view is never opened: the address is offered to the handler instead.
      webkit_policy_decision_ignore(decision);
      native.open_new_window_request(address.c_str());
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      native.note_attachment(response_decision);
      if (!native.navigation_handler_) return FALSE;
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* final_address = response ? webkit_uri_response_get_uri(response) : nullptr;
      if (!final_address) final_address = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      // A load already judged and stopped when it started may still deliver its response
      // (a data: document answers at once); it is not judged, nor logged, a second time.
      if (!native.stopped_address_.empty() && native.stopped_address_ == to_string(final_address)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (native.ask_handler(to_string(final_address), host::NavigationRequest::Kind::top_level) == host::NavigationVerdict::allow) {
        return FALSE;  // The engine's own handling: show the document or download it.
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void NativeWindow::note_attachment(WebKitResponsePolicyDecision* decision) {
  // The engine turns an attachment into a download without saying, at the download, which
  // frame's load it was; the response decision is the one place that names the frame.
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers || !is_attachment_disposition(soup_message_headers_get_one(headers, "Content-Disposition"))) return;
  const std::string address = to_string(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    top_level_attachment_ = address;
    return;
  }
  frame_attachments_.push_back(address);
  if (frame_attachments_.size() > 16) frame_attachments_.pop_front();
}

void NativeWindow::note_navigation(WebKitNavigationAction* action) {
  if (!action) return;
  const auto gesture = webkit_navigation_action_is_user_gesture(action) ? host::UserGesture::present : host::UserGesture::absent;
  recent_navigations_.push_back(Navigation{to_string(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))), gesture});
  // A download starts within moments of its navigation; a page's frames navigate a good deal
  // more than that, but never this many times over while one download is on its way.
  if (recent_navigations_.size() > 64) recent_navigations_.pop_front();
}

host::UserGesture NativeWindow::take_download_gesture(const std::string& address) {
  const auto latest = std::find_if(recent_navigations_.rbegin(), recent_navigations_.rend(), [&address](const Navigation& navigation) {
    return navigation.address == address;
  });
  if (latest == recent_navigations_.rend()) return host::UserGesture::absent;
  const host::UserGesture gesture = latest->user_gesture;
  // One gesture, one download: the same navigation never vouches for a second one.
  recent_navigations_.erase(std::next(latest).base());
  return gesture;
}

host::DownloadStarter NativeWindow::download_starter(const std::string& address) {
  // The user picked it from the window's own menu: the user's act on the window's document.
  if (auto picked = std::find(menu_downloads_.begin(), menu_downloads_.end(), address); picked != menu_downloads_.end()) {
    menu_downloads_.erase(picked);
    return host::DownloadStarter::top_level_document;
  }
  if (std::find(frame_attachments_.begin(), frame_attachments_.end(), address) != frame_attachments_.end()) {
    return host::DownloadStarter::embedded_frame;
  }
  if (!top_level_attachment_.empty() && address == top_level_attachment_) return host::DownloadStarter::top_level_document;
  // Any other download (a link with a download attribute) names no frame: while the
  // document has no embedded frame it can only be the top-level document's.
  return document_has_frames_ ? host::DownloadStarter::unknown_frame : host::DownloadStarter::top_level_document;
}

void NativeWindow::open_new_window_request(const char* address) {
  if (!address || !*address) return;
  const std::string target = address;
  if (ask_handler(target, host::NavigationRequest::Kind::new_window) == host::NavigationVerdict::allow) navigate(target);
}

GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (action) native.open_new_window_request(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

bool NativeWindow::report_load_failure(const std::string& address, host::LoadFailed::Kind kind, const std::string& description) {
  return emit(host::LoadFailed{address, kind, description}) == host::EventVerdict::prevent_default;
}

bool NativeWindow::handed_elsewhere(const std::string& address) {
  return ask_handler(address, host::NavigationRequest::Kind::top_level) == host::NavigationVerdict::cancel;
}

gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* address, GError* error, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // A load cancelled by the next one (the shell sending the window elsewhere) leaves that
  // next one to settle.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) native.load_settled();
  const std::string failed = to_string(address);
  // The engine follows an unbypassed certificate failure with a plain load failure for the
  // same load; it was reported already.
  if (native.certificate_failures_.erase(failed) > 0) return FALSE;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    // The main frame was asked to go to an address the engine cannot load: this is where
    // such a top-level navigation is judged (handed to the system, turned into a deep-link
    // route, or refused). The page stays as it was, never the engine's error page.
    if (native.navigation_handler_) native.handed_elsewhere(failed);
    return native.navigation_handler_ ? TRUE : FALSE;
  }
  const auto kind = classify_load_error(error);
  if (!kind) return FALSE;  // A cancelled load is no failure: nothing to report or show.
  // A top-level address bound for the system whose request failed before its response
  // (no such name, refused, reset): hand it over now and keep the page in place.
  if (native.navigation_handler_ && native.handed_elsewhere(failed)) return TRUE;
  const std::string description = error && error->message ? error->message : "the page could not be loaded";
  return native.report_load_failure(failed, *kind, description) ? TRUE : FALSE;
}

gboolean NativeWindow::on_tls_errors(WebKitWebView*, const char* address, GTlsCertificate*, GTlsCertificateFlags, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  const std::string failed = to_string(address);
  native.certificate_failures_.insert(failed);
  // An address that would have gone to the system anyway goes there; its certificate is the
  // browser's business. The shell itself never trusts it: no exception is ever added.
  if (native.navigation_handler_ && native.handed_elsewhere(failed)) return TRUE;
  const bool suppressed =
      native.report_load_failure(failed, host::LoadFailed::Kind::certificate, "the server's certificate is not trusted");
  if (suppressed) native.certificate_failures_.erase(failed);
  return suppressed ? TRUE : FALSE;
}

void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) native.load_settled();
  if (event == WEBKIT_LOAD_FINISHED && native.media_prompt_) report_engine_media_features(view);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The one moment the web view's address is the document's: before it, the address is
  // that of a load still pending, which a page could start and then call as if it had
  // already arrived. The new document has no embedded frames yet.
  native.committed_address_ = to_string(webkit_web_view_get_uri(view));
  native.document_has_frames_ = false;
}

void NativeWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // The main frame's main resource is the first moment the engine names a top-level load's
  // address (the web view's own address still shows the old document). An address that is
  // not to load here is decided now, without waiting for a server that may never answer:
  // the load stops and the page stays.
  if (!native.navigation_handler_ || resource != webkit_web_view_get_main_resource(view)) return;
  const std::string address = to_string(webkit_uri_request_get_uri(request));
  // A scheme the engine cannot load gets a resource too, and then fails; that failure is
  // where it is judged, once.
  if (address.empty() || !is_loaded_by_engine(address)) return;
  native.stopped_address_.clear();
  if (!native.handed_elsewhere(address)) return;
  native.stopped_address_ = address;
  webkit_web_view_stop_loading(view);
}

gboolean NativeWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // Other kinds of request (notifications, location, storage) keep the engine's answer,
  // which is no.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  if (!native.media_prompt_ || native.committed_address_.empty()) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The engine does not say which frame asked: embedded frames are refused inside the web
  // process before they reach it, so a request here is the top-level document's.
  native.media_prompt_->handle(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request), native.committed_address_);
  return TRUE;
}

void NativeWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  native.load_settled();
  native.committed_address_.clear();
  native.document_has_frames_ = true;  // unknown until the next document commits
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      native.emit(host::WebProcessEnded{"it crashed or was killed"});
      return;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      native.emit(host::WebProcessEnded{"it went over its memory limit"});
      return;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return;  // The shell asked for it.
  }
}

gboolean NativeWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == ipc::FRAMES_MESSAGE) {
    // Only ever turns the flag on: a message that arrives late, or from a page gone by,
    // can make the guard more careful, never less.
    native.document_has_frames_ = true;
    return TRUE;
  }
  if (name == ipc::HISTORY_KEY_MESSAGE) {
    // Its process runs the page, so the message is read with care; at worst it steps through
    // the history, which the page could do itself.
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc::HISTORY_KEY_SHAPE))) {
      const char* step_text = nullptr;
      g_variant_get(parameters, "(&s)", &step_text);
      const std::string_view step = step_text ? step_text : "";
      if (step == "back" || step == "forward") native.act_as_browser_window(step == "back" ? ShellKey::back : ShellKey::forward);
    }
    return TRUE;
  }
  if (name != ipc::INVOKE_MESSAGE) return FALSE;
  native.handle_invoke(message);
  return TRUE;
}

void NativeWindow::handle_invoke(WebKitUserMessage* message) {
  // Held weakly: a responder settled on a worker after the application has ended has no one
  // to answer, and must not make the application end on that thread.
  std::weak_ptr<host::Application> weak_application = application_.weak_from_this();
  auto held_message = ObjectPtr<WebKitUserMessage>::add_reference(message);
  auto weak_view = std::make_shared<WeakObject<WebKitWebView>>(view());

  // The reply may be settled on any thread; it is always delivered on the UI thread.
  host::Responder responder([weak_application, held_message, weak_view](bool resolved, nlohmann::ordered_json value) {
    auto deliver = [held_message, weak_view, resolved, text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
      auto live_view = weak_view->lock();
      send_reply(held_message.get(), live_view.get(), resolved, text);
    };
    const auto application = weak_application.lock();
    if (!application) return;
    if (application->on_ui_thread()) {
      deliver();
    } else {
      // When the loop has ended the page is going away with the process; there is no one
      // left to answer.
      static_cast<void>(application->post_to_ui(std::move(deliver)));
    }
  });

  // The message comes from a web process, which runs untrusted pages: every field is
  // checked before anything is built from it.
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc::INVOKE_SHAPE))) {
    responder.reject("malformed call");
    return;
  }
  const char* command = nullptr;
  const char* arguments_text = nullptr;
  gboolean is_main_frame = FALSE;
  const char* frame_address = nullptr;
  g_variant_get(parameters, "(&s&sb&s)", &command, &arguments_text, &is_main_frame, &frame_address);
  // Cheap checks first, and nothing of a name that is not a command's is ever echoed: the
  // extension refuses these already, but its process runs the page.
  if (!ipc::is_command_name(command)) {
    responder.reject("unknown command");
    return;
  }
  if (std::string_view(arguments_text).size() > ipc::MAXIMUM_ARGUMENTS_BYTES) {
    responder.reject("the arguments are larger than 1 MiB");
    return;
  }
  if (command == ipc::BEGIN_WINDOW_DRAG && movable_by_page_ && is_main_frame) {
    begin_move_with_pointer();
    responder.resolve(nullptr);
    return;
  }

  // The arguments stay text: the shell parses them only once it has admitted the caller.
  host::Invocation invocation;
  invocation.command = command;
  invocation.arguments_text = arguments_text;
  invocation.caller = application_.handle_for(shared_from_this());
  invocation.frame = host::CallerFrame{is_main_frame != FALSE, frame_address};
  invocation.web_view_address = current_address();
  invocation.responder = std::move(responder);
  bool taken = false;
  if (const auto& handler = application_.command_handler()) {
    try {
      taken = handler(application_, invocation);
    } catch (const std::exception& error) {
      // A fault in one command must not take the process down with it.
      log_line(std::string("command ") + command + " failed: " + error.what());
      invocation.responder.reject("the call failed");
      return;
    }
  }
  if (!taken) invocation.responder.reject(ipc::unknown_command(command));  // at most 64 safe bytes
}

// ---- Keys, buttons, print and the context menu ------------------------------------------

bool NativeWindow::act_on_shell_key(ShellKey key) {
  KeyboardHabits* keyboard = application_.keyboard();
  return keyboard && keyboard->act(key, *this);
}

gboolean NativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (native.printer_) native.printer_->note_user_action();
  // A page whose web process does not answer never hands a key back, and must not keep the
  // shell's keys (Ctrl+Q, Ctrl+W) from the user: while it does not answer they act at once.
  if (!native.page_responds_ && gtk_window_get_focus(native.window()) == GTK_WIDGET(native.view())) {
    if (const auto key = shell_key_for(event)) return native.act_on_shell_key(*key) ? TRUE : FALSE;
  }
  return FALSE;
}

gboolean NativeWindow::on_unclaimed_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // Here only when neither the page (the engine hands back a key its page did not take)
  // nor a widget of the window took the key.
  const auto key = shell_key_for(event);
  if (!key) return FALSE;
  // The engine answers every arrow key as handled, whoever took it; the page's own answer to
  // Alt+Left and Alt+Right comes from the web process (see on_user_message). Here they are
  // keys of the window's other widgets (the find bar).
  const bool history = *key == ShellKey::back || *key == ShellKey::forward;
  if (history && gtk_window_get_focus(native.window()) == GTK_WIDGET(native.view())) return FALSE;
  return native.act_on_shell_key(*key) ? TRUE : FALSE;
}

gboolean NativeWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && native.printer_) native.printer_->note_user_action();
  // The mouse's back and forward buttons. The engine passes them to the page as a button it
  // cannot name (neither back nor forward, nor any the page could tell apart), so there is
  // nothing a page could take: they step through the history, and the page does not see them.
  if (!native.browser_habits_ || (event->button != 8 && event->button != 9)) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) native.act_as_browser_window(event->button == 8 ? ShellKey::back : ShellKey::forward);
  return TRUE;
}

void NativeWindow::on_responsiveness(GObject*, GParamSpec*, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  const bool responds = webkit_web_view_get_is_web_process_responsive(native.view()) != FALSE;
  if (responds == native.page_responds_) return;
  native.page_responds_ = responds;
  log_line(responds ? "the page in the " + native.label_ + " window answers again"
                    : "the page in the " + native.label_ + " window does not answer; the shell's keys act without it");
}

bool NativeWindow::act_as_browser_window(ShellKey key) {
  if (!browser_habits_) return false;
  WebKitWebView* web_view = view();
  switch (key) {
    case ShellKey::close_window:
      // The same request as the title bar's close button: the window's close listeners decide.
      gtk_window_close(window());
      return true;
    case ShellKey::full_screen:
      if (full_screen_) {
        gtk_window_unfullscreen(window());
      } else {
        gtk_window_fullscreen(window());
      }
      return true;
    case ShellKey::back:
      // A step through the history is a navigation like any other: the navigation handler
      // judges it where it judges every load of the top-level frame.
      if (webkit_web_view_can_go_back(web_view)) webkit_web_view_go_back(web_view);
      return true;
    case ShellKey::forward:
      if (webkit_web_view_can_go_forward(web_view)) webkit_web_view_go_forward(web_view);
      return true;
    case ShellKey::find:
      if (find_bar_) find_bar_->open();
      return true;
    case ShellKey::print:
      if (printer_) printer_->request(PagePrinter::Asker::user);
      return true;
    default:
      return false;
  }
}

gboolean NativeWindow::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  // The page's window.print(), from any of its frames. Answered here in every window, so the
  // engine never runs its own print dialog and the loop that dialog runs.
  if (native.printer_) native.printer_->request(PagePrinter::Asker::page);
  return TRUE;
}

gboolean NativeWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  ContextMenuActions actions;
  if (native.navigation_handler_) actions.open_in_browser = G_ACTION(native.open_in_browser_action_.get());
  if (native.download_handlers_) actions.download = G_ACTION(native.download_action_.get());
  fit_context_menu(menu, hit, actions, native.developer_tools_ ? InspectElement::offered : InspectElement::hidden);
  return FALSE;
}

void NativeWindow::on_open_in_browser(GSimpleAction*, GVariant* address, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (!address || !g_variant_is_of_type(address, G_VARIANT_TYPE_STRING)) return;
  // The navigation handler hands it over, or refuses it, by the same rules and limits as
  // every address the window sends to the system.
  static_cast<void>(native.ask_handler(g_variant_get_string(address, nullptr), host::NavigationRequest::Kind::open_in_browser));
}

void NativeWindow::on_download_from_menu(GSimpleAction*, GVariant* address, gpointer self) {
  auto& native = *static_cast<NativeWindow*>(self);
  if (!address || !g_variant_is_of_type(address, G_VARIANT_TYPE_STRING)) return;
  const char* wanted = g_variant_get_string(address, nullptr);
  native.menu_downloads_.emplace_back(wanted);
  if (native.menu_downloads_.size() > 16) native.menu_downloads_.pop_front();
  // Picking the item is the user's gesture; the engine starts this download without a
  // navigation that could say so.
  native.recent_navigations_.push_back(Navigation{wanted, host::UserGesture::present});
  if (native.recent_navigations_.size() > 64) native.recent_navigations_.pop_front();
  // The engine keeps the download alive while it runs; its start reaches the application's
  // download handling like any other.
  static_cast<void>(ObjectPtr<WebKitDownload>::adopt(webkit_web_view_download_uri(native.view(), wanted)));
}

void NativeWindow::begin_move_with_pointer() {
  GdkWindow* surface = gtk_widget_get_window(window_.get());
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return;
  GdkModifierType buttons{};
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  // The page asks while its mouse button is down; a release already on its way leaves the
  // window where it is rather than starting a move nobody holds.
  if ((buttons & GDK_BUTTON1_MASK) == 0) return;
  gtk_window_begin_move_drag(window(), 1, x, y, GDK_CURRENT_TIME);
}

// ---- The handle's hooks (UI thread, native alive) ----------------------------------------

NativeWindow& LinuxWindow::native() const {
  const auto live = native_.lock();
  // Only the UI thread ends a native window, and it has just found this one open.
  if (!live) std::abort();
  return *live;
}

Status LinuxWindow::show_on_ui() {
  native().show(NativeWindow::Focus::take);
  return {};
}

Status LinuxWindow::show_without_focus_on_ui() {
  native().show(NativeWindow::Focus::leave);
  return {};
}

Status LinuxWindow::hide_on_ui() {
  native().cancel_pending_show();
  gtk_widget_hide(GTK_WIDGET(native().window()));
  return {};
}

Status LinuxWindow::focus_on_ui() {
  GtkWindow* window = native().window();
  // A window manager honours a focus request only with a recent user time; the X server's
  // own clock is the one time it cannot consider stale.
  gtk_window_present_with_time(window, x11_server_time(GTK_WIDGET(window)));
  return {};
}

Status LinuxWindow::unminimise_on_ui() {
  gtk_window_deiconify(native().window());
  return {};
}

Status LinuxWindow::close_on_ui() {
  native().destroy();
  return {};
}

Result<bool> LinuxWindow::is_visible_on_ui() {
  return gtk_widget_get_visible(GTK_WIDGET(native().window())) != FALSE;
}

Result<bool> LinuxWindow::is_minimised_on_ui() {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(native().window()));
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> LinuxWindow::is_focused_on_ui() {
  return gtk_window_is_active(native().window()) != FALSE;
}

Status LinuxWindow::set_always_on_top_on_ui(bool on) {
  gtk_window_set_keep_above(native().window(), on ? TRUE : FALSE);
  return {};
}

Status LinuxWindow::set_visible_on_all_workspaces_on_ui(bool on) {
  if (on) {
    gtk_window_stick(native().window());
  } else {
    gtk_window_unstick(native().window());
  }
  return {};
}

Status LinuxWindow::stay_above_on_ui(const std::string& label) {
  NativeWindow& live = native();
  GtkWindow* parent = live.application().gtk_window_for(label);
  if (!parent) return failure("there is no window labelled " + label);
  if (parent == live.window()) return failure("a window cannot stay above itself");
  live.stay_above(parent);
  return {};
}

Status LinuxWindow::request_user_attention_on_ui(host::AttentionKind kind) {
  // X11 has one urgency hint; both kinds of request raise it and "none" clears it.
  native().set_urgent(kind != host::AttentionKind::none);
  return {};
}

Result<host::Theme> LinuxWindow::theme_on_ui() {
  return native().application().theme_watcher().current();
}

Status LinuxWindow::set_background_colour_on_ui(std::optional<host::Colour> colour) {
  native().set_background_colour(colour);
  return {};
}

Status LinuxWindow::set_webview_background_colour_on_ui(std::optional<host::Colour> colour) {
  native().set_webview_background_colour(colour);
  return {};
}

Status LinuxWindow::evaluate_script_on_ui(const std::string& script) {
  native().evaluate_script(script);
  return {};
}

Result<bool> LinuxWindow::evaluate_script_in_on_ui(const std::string& script, const std::function<bool(std::string_view)>& accepts) {
  return native().evaluate_script_if(script, accepts);
}

Result<std::string> LinuxWindow::current_address_on_ui() {
  return native().current_address();
}

Status LinuxWindow::replace_initialisation_scripts_on_ui(const std::vector<std::string>& scripts) {
  native().replace_initialisation_scripts(scripts);
  return {};
}

Status LinuxWindow::navigate_on_ui(const std::string& address) {
  native().navigate(address);
  return {};
}

std::uint64_t LinuxWindow::add_listener_on_ui(host::WindowEventListener listener) {
  return native().add_listener(std::move(listener));
}

void LinuxWindow::remove_listener_on_ui(std::uint64_t key) {
  native().remove_listener(key);
}

}  // namespace noxa::platform

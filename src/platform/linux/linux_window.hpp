#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/media_capture_prompt.hpp"

namespace noxa::platform {

class LinuxApplication;

// One window and its web view, owned by the application's window table and touched only on
// the UI thread. It dies when its GtkWindow is destroyed.
class WindowCore : public std::enable_shared_from_this<WindowCore> {
 public:
  // Builds the widgets; the caller registers the core and then calls `start`.
  static Result<std::shared_ptr<WindowCore>> create(LinuxApplication& application, const host::WindowSettings& settings,
                                                    WebKitWebView* related_view);
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;
  ~WindowCore();

  // Restores the remembered state, loads the first address and shows the window if asked.
  void start(const host::WindowSettings& settings);

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  Status show();
  void show_without_focus();
  Status hide();
  Status focus();
  Status unminimise();
  void destroy();
  bool is_visible() const;
  bool is_minimised() const;
  bool is_focused() const;
  void set_always_on_top(bool on);
  void set_visible_on_all_workspaces(bool on);
  void request_user_attention(host::AttentionKind kind);
  void set_background_colour(std::optional<host::Colour> colour);
  void set_webview_background_colour(std::optional<host::Colour> colour);
  void evaluate_script(const std::string& script);
  // Evaluates only when `accepts` admits the committed document's address; answers whether.
  bool evaluate_script_if(const std::string& script, const std::function<bool(std::string_view)>& accepts);
  // The address of the document that last committed in the top-level frame.
  Result<std::string> current_address() const;
  void navigate(const std::string& address);

  std::uint64_t add_listener(host::WindowEventListener listener);
  void remove_listener(std::uint64_t id);
  void emit(const host::WindowEvent& event);

 private:
  WindowCore(LinuxApplication& application, std::string label);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* address, GError* error, gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, const char* address, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);

  host::NavigationVerdict ask_handler(const std::string& address, host::NavigationRequest::Kind kind);
  // Asks the navigation handler about a top-level address; true when the handler took it
  // elsewhere (to the system, a deep-link route) or refused it, so it must not load here.
  bool handed_elsewhere(const std::string& address);
  void open_new_window_request(const char* address);
  bool report_load_failure(const std::string& address, int kind, const std::string& description);
  void handle_invoke(WebKitUserMessage* message);
  // Starts moving the window with the pointer as it is now, for the page's own drag area.
  void begin_move_with_pointer();

  LinuxApplication& application_;
  std::string label_;
  ObjectPtr<GtkWidget> window_;
  ObjectPtr<WebKitWebView> view_;
  ObjectPtr<GtkCssProvider> background_provider_;
  std::optional<host::NavigationHandler> navigation_handler_;
  std::optional<host::Size> minimum_inner_size_;
  // Present when the window takes media capture requests (see host::WindowSettings).
  std::unique_ptr<MediaCapturePrompt> media_prompt_;
  std::vector<SignalConnection> connections_;
  std::map<std::uint64_t, std::shared_ptr<host::WindowEventListener>> listeners_;
  std::uint64_t next_listener_ = 1;
  // Addresses whose certificate failure was already reported, so the engine's plain load
  // failure that follows for the same load is not reported a second time.
  std::set<std::string> certificate_failures_;
  // The web view's address as of the last commit of its top-level frame; empty before the
  // first and after the web process ended.
  std::string committed_address_;
  // Whether the committed document has (or may have) embedded frames, as the web process
  // extension reports; decides where a navigation to a scheme the engine cannot load is
  // judged (see on_decide_policy).
  bool document_has_frames_ = true;
  bool takes_focus_on_map_ = true;
  // The top-level load that was judged and stopped as it started, so that its response, if
  // one still arrives, is not judged again.
  std::string stopped_address_;
  bool movable_by_page_ = false;
  bool destroyed_ = false;
};

// The handle the shell holds: a weak reference to a core plus the application that can
// carry work to the UI thread. Every operation answers "the window is gone" once the
// window has closed.
class LinuxWindow final : public host::Window {
 public:
  LinuxWindow(std::shared_ptr<LinuxApplication> application, std::weak_ptr<WindowCore> core, std::string label)
      : application_(std::move(application)), core_(std::move(core)), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  Status show() override;
  Status show_without_focus() override;
  Status hide() override;
  Status focus() override;
  Status unminimise() override;
  Status close() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimised() override;
  Result<bool> is_focused() override;
  Status set_always_on_top(bool on) override;
  Status set_visible_on_all_workspaces(bool on) override;
  Status request_user_attention(host::AttentionKind kind) override;
  Result<host::Theme> theme() override;
  Status set_background_colour(std::optional<host::Colour> colour) override;
  Status set_webview_background_colour(std::optional<host::Colour> colour) override;
  Status evaluate_script(std::string script) override;
  Result<bool> evaluate_script_in(std::string script, std::function<bool(std::string_view)> accepts) override;
  Result<std::string> current_address() override;
  Status navigate(std::string address) override;
  host::Subscription on_window_event(host::WindowEventListener listener) override;

 private:
  template <typename Value>
  Result<Value> on_core(std::function<Result<Value>(WindowCore&)> operation);
  Status post_to_core(std::function<void(WindowCore&)> operation);

  std::shared_ptr<LinuxApplication> application_;
  std::weak_ptr<WindowCore> core_;
  std::string label_;
};

inline constexpr std::string_view window_gone = "the window is gone";

}  // namespace noxa::platform

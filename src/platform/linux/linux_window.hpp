#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.hpp"
#include "platform/linux/find_bar.hpp"
#include "platform/linux/glib_handles.hpp"
#include "platform/linux/keyboard_habits.hpp"
#include "platform/linux/media_capture_prompt.hpp"
#include "platform/linux/page_printer.hpp"
#include "platform/linux/urgency_pacing.hpp"

namespace noxa::platform {

class LinuxApplication;

// One window and its web view, owned by the application's window table and touched only on
// the UI thread. It dies when its GtkWindow is destroyed.
class NativeWindow : public std::enable_shared_from_this<NativeWindow> {
 public:
  // Builds the widgets; the caller registers the native window and then calls `start`.
  static Result<std::shared_ptr<NativeWindow>> create(LinuxApplication& application,
                                                      const host::WindowSettings& settings,
                                                      WebKitWebView* related_view);
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow();

  // Restores the remembered state, loads the first address and shows the window if asked.
  void start(const host::WindowSettings& settings);

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  LinuxApplication& application() const { return application_; }

  void destroy();
  // Maps and raises the window, taking the keyboard or leaving it where it is. A window that
  // shows once loaded (see host::WindowSettings) while a page it was sent to is loading
  // remembers the show (the last one asked for) and carries it out when the load settles.
  enum class Focus { take, leave };
  void show(Focus focus);
  // Forgets a show that waits for a page.
  void cancel_pending_show() { pending_show_.reset(); }
  // Keeps the window above another (its transient parent for the window manager), told anew.
  void stay_above(GtkWindow* parent);
  // Raises or clears the window's urgency hint, paced so that the hint never comes back
  // within a second of going (see UrgencyPacing).
  void set_urgent(bool urgent);
  void set_background_colour(std::optional<host::Colour> colour);
  void set_webview_background_colour(std::optional<host::Colour> colour);
  void evaluate_script(const std::string& script);
  // Evaluates only when `accepts` admits the committed document's address; answers whether.
  bool evaluate_script_if(const std::string& script, const std::function<bool(std::string_view)>& accepts);
  // The address of the document that last committed in the top-level frame.
  Result<std::string> current_address() const;
  void navigate(const std::string& address);
  // The scripts every later document of the web view runs first.
  void replace_initialisation_scripts(const std::vector<std::string>& scripts);

  // The window's download handlers (absent: its downloads are cancelled), and who, as far
  // as the engine tells, started a download of `address` in its web view (a download the
  // user picked from the window's context menu is the document's, and is counted once).
  const std::optional<host::DownloadHandlers>& download_handlers() const { return download_handlers_; }
  host::DownloadStarter download_starter(const std::string& address);
  // Whether the user's gesture started the navigation that led to a download of `address`
  // (the latest navigation to it, or the user's pick from the context menu); that
  // navigation then counts for this download only.
  host::UserGesture take_download_gesture(const std::string& address);

  // Carries out a key of a browser's window (see host::WindowSettings::browser_habits);
  // false when this window has none.
  bool act_as_browser_window(ShellKey key);

  std::uint64_t add_listener(host::WindowEventListener listener);
  void remove_listener(std::uint64_t id);
  // Tells every listener; answers prevent_default when any of them did.
  host::EventVerdict emit(const host::WindowEvent& event);

 private:
  NativeWindow(LinuxApplication& application, std::string label);
  // The two halves of create after the web view: the GTK window around it (its settings,
  // its ground, the view added), then every signal the native window answers.
  void build_window(const host::WindowSettings& settings);
  void connect_signals();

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
  // Keys: every press is the user's act; the page takes a key first, and a key that nothing
  // took comes back to the window (see KeyboardHabits).
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_unclaimed_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_responsiveness(GObject*, GParamSpec*, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer self);
  static void on_open_in_browser(GSimpleAction*, GVariant* address, gpointer self);
  static void on_download_from_menu(GSimpleAction*, GVariant* address, gpointer self);
  // Acts on a shell key now; answers whether the key was one this window answers.
  bool act_on_shell_key(ShellKey key);

  host::NavigationVerdict ask_handler(const std::string& address, host::NavigationRequest::Kind kind);
  // Asks the navigation handler about a top-level address; true when the handler took it
  // elsewhere (to the system, a deep-link route) or refused it, so it must not load here.
  bool handed_elsewhere(const std::string& address);
  void open_new_window_request(const char* address);
  // Records a response that the engine will download (an attachment), by its frame.
  void note_attachment(WebKitResponsePolicyDecision* decision);
  // Records whether the user's gesture started a navigation, by its address.
  void note_navigation(WebKitNavigationAction* action);
  // Answers whether a listener replaced the engine's error page.
  bool report_load_failure(const std::string& address, host::LoadFailed::Kind kind, const std::string& description);
  void handle_invoke(WebKitUserMessage* message);
  // The page the window was sent to has loaded, failed or lost its web process: a show that
  // waited for it is carried out.
  void load_settled();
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
  UrgencyPacing urgency_;
  // The next look at the urgency hint, when a change waits (see set_urgent).
  SourceHandle urgency_look_;
  bool destroyed_ = false;
  bool shows_once_loaded_ = false;
  // A window that shows once loaded was sent to a page that has not settled yet.
  bool page_loading_ = false;
  std::optional<Focus> pending_show_;
  std::optional<host::DownloadHandlers> download_handlers_;
  // Responses the engine is about to turn into downloads (attachments), by the frame that
  // loads them: the main frame's last one, and the last few of embedded frames.
  std::string top_level_attachment_;
  std::deque<std::string> frame_attachments_;
  // The latest navigations (of any frame) and whether a gesture started each: the engine
  // says so only at the navigation, and every download follows one to its own address (a
  // redirect is a navigation of its own, with its first one's gesture).
  struct Navigation {
    std::string address;
    host::UserGesture user_gesture;
  };
  std::deque<Navigation> recent_navigations_;
  // The keys and buttons of a browser's window, and what they open.
  bool browser_habits_ = false;
  bool developer_tools_ = false;
  bool full_screen_ = false;
  bool page_responds_ = true;
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<PagePrinter> printer_;
  // The context menu's own items.
  ObjectPtr<GSimpleAction> open_in_browser_action_;
  ObjectPtr<GSimpleAction> download_action_;
  // Addresses the user chose to download from the context menu, until their downloads start.
  std::deque<std::string> menu_downloads_;
};

// The handle the shell holds: a weak reference to a native window. host::Window carries every call
// to the UI thread and answers "the window is gone"; the hooks below run there, while the
// native lives.
class LinuxWindow final : public host::Window {
 public:
  LinuxWindow(std::weak_ptr<host::Application> application, std::weak_ptr<NativeWindow> native, std::string label)
      : host::Window(std::move(application), std::move(label)), native_(std::move(native)) {}

 protected:
  // A weak pointer's expiry may be read from any thread; the native window ends on the UI thread.
  bool is_open() const override { return !native_.expired(); }
  Status show_on_ui() override;
  Status show_without_focus_on_ui() override;
  Status hide_on_ui() override;
  Status focus_on_ui() override;
  Status unminimise_on_ui() override;
  Status close_on_ui() override;
  Result<bool> is_visible_on_ui() override;
  Result<bool> is_minimised_on_ui() override;
  Result<bool> is_focused_on_ui() override;
  Status set_always_on_top_on_ui(bool on) override;
  Status set_visible_on_all_workspaces_on_ui(bool on) override;
  Status stay_above_on_ui(const std::string& label) override;
  Status request_user_attention_on_ui(host::AttentionKind kind) override;
  Result<host::Theme> theme_on_ui() override;
  Status set_background_colour_on_ui(std::optional<host::Colour> colour) override;
  Status set_webview_background_colour_on_ui(std::optional<host::Colour> colour) override;
  Status evaluate_script_on_ui(const std::string& script) override;
  Result<bool> evaluate_script_in_on_ui(const std::string& script, const std::function<bool(std::string_view)>& accepts) override;
  Result<std::string> current_address_on_ui() override;
  Status navigate_on_ui(const std::string& address) override;
  Status replace_initialisation_scripts_on_ui(const std::vector<std::string>& scripts) override;
  std::uint64_t add_listener_on_ui(host::WindowEventListener listener) override;
  void remove_listener_on_ui(std::uint64_t key) override;

 private:
  // The live native window. Only called from a hook: the application's window table holds it
  // on the UI thread for as long as the hook runs (is_open has just answered).
  NativeWindow& native() const;

  std::weak_ptr<NativeWindow> native_;
};

}  // namespace noxa::platform

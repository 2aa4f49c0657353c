#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/downloads.hpp"
#include "host/subscription.hpp"
#include "host/types.hpp"
#include "support/result.hpp"

namespace noxa::host {

class Application;

// A navigation the web view is about to perform in a window's top-level frame, or a
// request from the page to open a new window (a link with a new-window target,
// window.open). A navigation inside an embedded frame is the frame's own business and
// never reaches the handler.
// `open_in_browser` is the user's own request, from the window's context menu, to open a
// link in the desktop's browser rather than in the window.
struct NavigationRequest {
  enum class Kind { top_level, new_window, open_in_browser };
  std::string url;
  Kind kind = Kind::top_level;
};

enum class NavigationVerdict {
  allow,   // top level: let it proceed; new window: load the address in this window instead
           // (an open-in-browser request never loads in the window, whatever the verdict)
  cancel,  // drop it (the handler has done whatever else the address called for)
};

// Called on the UI thread before each navigation of the window it is installed on.
using NavigationHandler = std::function<NavigationVerdict(const NavigationRequest&)>;

// The devices a page asks to capture (getUserMedia, getDisplayMedia).
struct MediaKinds {
  bool microphone = false;
  bool camera = false;
  bool screen = false;
  friend bool operator==(const MediaKinds&, const MediaKinds&) = default;
};

// A request to capture media from the window's top-level document. The engine does not
// say which frame asked, so the host keeps embedded frames from asking at all: they are
// refused inside the web process and never reach the handler.
struct MediaCaptureRequest {
  std::string document_address;  // the committed top-level document's address
  MediaKinds kinds;
};

struct MediaCaptureDecision {
  enum class Verdict { allow, deny, ask };
  Verdict verdict = Verdict::deny;
  // ask: the question the host puts to the user (answered Allow or Deny), and what it
  // does with the answer before the request is settled by it. A dismissed question
  // counts as Deny but is not passed on.
  std::string question;
  std::function<void(bool allowed)> answered;
};

// Called on the UI thread for each media capture request of the window it is installed on.
using MediaCaptureHandler = std::function<MediaCaptureDecision(const MediaCaptureRequest&)>;

struct WindowSettings {
  std::string label;
  std::string first_address;
  std::string title;
  Size inner_size;
  std::optional<Size> minimum_inner_size;
  std::optional<Position> position;  // absent: the host (or the remembered window state) places it
  bool visible_at_creation = true;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  // Off: the window does not take the keyboard when it first shows, though a click still
  // gives it the focus.
  bool takes_focus = true;
  // Off: the window is left out of the task bar and the workspace pager.
  bool in_task_bar = true;
  // On: the top-level document of an undecorated window may start moving it with the mouse,
  // by invoking the host's own "begin_window_drag" while a button is held (the engine does
  // not honour -webkit-app-region). No command handler ever sees that call.
  bool movable_by_page = false;
  bool shadow = true;
  // On: a show asked for while a page the window was sent to (its first, or one `navigate`
  // sent it to since) is loading is carried out once that load has finished, failed or lost
  // its web process, and the window's web view is given its size before the first page is
  // made. Where the engine paints on the CPU it holds the UI thread, up to
  // half a second, for the first frame of a view that shows while its page is still being
  // built; a window shown this way never asks for such a frame.
  bool shows_once_loaded = false;
  std::optional<Colour> window_background;
  std::optional<Colour> webview_background;
  // Off: the page keeps its timers at full rate while the window is hidden or behind others.
  bool background_throttling = true;
  // Run in the top-level frame of every document, at document start, before the page's scripts.
  std::vector<std::string> initialisation_scripts;
  std::optional<NavigationHandler> navigation_handler;
  // Present: the web view offers media streams and WebRTC (where the engine has them) and
  // asks this handler about each capture request. Absent: every request is denied.
  std::optional<MediaCaptureHandler> media_capture_handler;
  // When set, the new web view is related to that window's web view so that they share a
  // web process where the engine allows it.
  std::optional<std::string> related_to_label;
  // Downloads that the window's pages start; absent, every download is cancelled.
  std::optional<DownloadHandlers> downloads;
  // On: the window answers the keys and buttons of a browser's window, each only when the
  // page did not take it: Ctrl+W asks to close the window (a close request, as its close
  // button makes), F11 toggles full screen, Alt+Left and Alt+Right and the mouse's back and
  // forward buttons step through the page's history (each step meets the navigation
  // handler like any other navigation), Ctrl+F opens a find bar over the page, Ctrl+P
  // prints it. Off: only the keys every window has (reload, zoom, quit).
  bool browser_habits = false;
  // On: the context menu offers the engine's Inspect Element, which opens its web inspector.
  bool developer_tools = false;
};

// A close request from the user or the desktop (the title bar's button, a key). The window
// closes unless a listener answers `EventVerdict::prevent_default`.
struct CloseRequested {};

struct ThemeChanged {
  Theme theme;
};

// A load of the top-level frame failed. `network` covers a name that does not resolve, a
// connection refused, reset or timed out, and a failed TLS handshake; a certificate that
// does not verify is `certificate` and is never bypassed. The engine shows its own error
// page unless a listener answers `EventVerdict::prevent_default` (it shows something else).
struct LoadFailed {
  enum class Kind { network, certificate, other };
  std::string address;
  Kind kind = Kind::other;
  std::string description;
};

// The web process that ran the window's page ended without being asked to (it crashed or
// was killed, or went over its memory limit). The web view shows nothing until it loads an
// address again, which starts a new process.
struct WebProcessEnded {
  std::string reason;
};

using WindowEvent = std::variant<CloseRequested, ThemeChanged, LoadFailed, WebProcessEnded>;

// A listener's answer to an event. An event with a default action (closing the window,
// showing the engine's error page) keeps it unless some listener answers `prevent_default`;
// the answer to any other event is ignored. The answer is the listener's return value, so
// it counts only when given while the host waits for it, on the UI thread.
enum class EventVerdict { proceed, prevent_default };

using WindowEventListener = std::function<EventVerdict(const WindowEvent&)>;

// The window handle's own answer once its window has closed (or its application ended).
inline constexpr std::string_view WINDOW_GONE = "the window is gone";

// Why a window operation failed. Callers act on the kind: a window that is gone (closed,
// or its application ended) is nothing to report, retry or fall back from, while a live
// window that refused is. The message is the text to log or to hand a page.
struct WindowError {
  enum class Kind { gone, failed };
  Kind kind = Kind::failed;
  std::string message;

  [[nodiscard]] bool is_gone() const { return kind == Kind::gone; }
  static WindowError gone(std::string message = std::string(WINDOW_GONE)) { return {Kind::gone, std::move(message)}; }
  static WindowError failed(std::string message) { return {Kind::failed, std::move(message)}; }
  friend bool operator==(const WindowError&, const WindowError&) = default;
};

template <typename Value>
using WindowResult = std::expected<Value, WindowError>;
using WindowStatus = WindowResult<void>;

// A handle onto one window (with its one web view). Handles are cheap and never keep a
// window, nor its application, alive: once the window is closed every operation answers
// `WINDOW_GONE`. Every operation may be called from any thread.
//
// The public operations do, once for every backend, what every backend must: carry the
// call to the UI thread (in place when already on it), answer `WINDOW_GONE` for a closed
// window, and for the operations that answer, wait for the answer. A backend (and the test
// double) implements only the protected hooks, which run on the UI thread and only while
// `is_open` holds.
class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::string label() const { return label_; }

  [[nodiscard]] WindowStatus show();
  // Shows the window and raises it without taking the keyboard from the application in use.
  [[nodiscard]] WindowStatus show_without_focus();
  [[nodiscard]] WindowStatus hide();
  [[nodiscard]] WindowStatus focus();
  [[nodiscard]] WindowStatus unminimise();
  [[nodiscard]] WindowStatus close();

  [[nodiscard]] WindowResult<bool> is_visible();
  [[nodiscard]] WindowResult<bool> is_minimised();
  [[nodiscard]] WindowResult<bool> is_focused();

  [[nodiscard]] WindowStatus set_always_on_top(bool on);
  [[nodiscard]] WindowStatus set_visible_on_all_workspaces(bool on);
  // Asks the window manager to keep this window above the window labelled `label` (as a
  // dialog stays above the window it belongs to), whatever raises that window later; asked
  // again once that window has been shown, the window manager is told again. Fails when
  // there is no such window.
  [[nodiscard]] WindowStatus stay_above(std::string label);
  [[nodiscard]] WindowStatus request_user_attention(AttentionKind kind);

  // The window's current theme (the desktop's colour scheme as the window sees it).
  [[nodiscard]] WindowResult<Theme> theme();
  [[nodiscard]] WindowStatus set_background_colour(std::optional<Colour> colour);
  [[nodiscard]] WindowStatus set_webview_background_colour(std::optional<Colour> colour);

  // Fire and forget: the script runs later in the top-level document and its value is
  // never read back. On the UI thread the answer is the hook's; from another thread it is
  // success once the request is posted (a window that closes before it runs drops it).
  [[nodiscard]] WindowStatus evaluate_script(std::string script);
  // As evaluate_script, but only into the document that `accepts` admits: it is asked, on
  // the UI thread right before the script is handed to the engine, with the address of the
  // top-level document that has committed (never one still loading). Answers whether the
  // script was handed over; false means the document was refused and nothing ran.
  [[nodiscard]] WindowResult<bool> evaluate_script_in(std::string script, std::function<bool(std::string_view committed_address)> accepts);
  // The address of the document that has committed in the web view's top-level frame. A
  // load that has started but not committed does not change it.
  [[nodiscard]] WindowResult<std::string> current_address();
  // Native navigation of the top-level frame, fire and forget as evaluate_script; the
  // outcome of the load is not reported.
  [[nodiscard]] WindowStatus navigate(std::string address);
  // The initialisation scripts of every later document, in place of the ones the window was
  // built with (the document already loaded keeps what it ran).
  [[nodiscard]] WindowStatus replace_initialisation_scripts(std::vector<std::string> scripts);

  // The listener runs on the UI thread. It stays registered while the subscription lives;
  // a window that is gone answers an empty subscription.
  [[nodiscard]] Subscription on_window_event(WindowEventListener listener);

 protected:
  // `application` is held weakly: a handle kept past the application's end answers
  // `WINDOW_GONE` and never makes the application end on the handle's thread.
  Window(std::weak_ptr<Application> application, std::string label);

  // Whether the window still exists. Called from any thread: before a call is carried to
  // the UI thread, and again there, in the same task as the hook it admits.
  virtual bool is_open() const = 0;

  // The hooks. Each runs on the UI thread, right after `is_open` answered true in the same
  // task; its Status or Result is the operation's answer.
  [[nodiscard]] virtual Status show_on_ui() = 0;
  [[nodiscard]] virtual Status show_without_focus_on_ui() = 0;
  [[nodiscard]] virtual Status hide_on_ui() = 0;
  [[nodiscard]] virtual Status focus_on_ui() = 0;
  [[nodiscard]] virtual Status unminimise_on_ui() = 0;
  [[nodiscard]] virtual Status close_on_ui() = 0;
  [[nodiscard]] virtual Result<bool> is_visible_on_ui() = 0;
  [[nodiscard]] virtual Result<bool> is_minimised_on_ui() = 0;
  [[nodiscard]] virtual Result<bool> is_focused_on_ui() = 0;
  [[nodiscard]] virtual Status set_always_on_top_on_ui(bool on) = 0;
  [[nodiscard]] virtual Status set_visible_on_all_workspaces_on_ui(bool on) = 0;
  [[nodiscard]] virtual Status stay_above_on_ui(const std::string& label) = 0;
  [[nodiscard]] virtual Status request_user_attention_on_ui(AttentionKind kind) = 0;
  [[nodiscard]] virtual Result<Theme> theme_on_ui() = 0;
  [[nodiscard]] virtual Status set_background_colour_on_ui(std::optional<Colour> colour) = 0;
  [[nodiscard]] virtual Status set_webview_background_colour_on_ui(std::optional<Colour> colour) = 0;
  [[nodiscard]] virtual Status evaluate_script_on_ui(const std::string& script) = 0;
  [[nodiscard]] virtual Result<bool> evaluate_script_in_on_ui(const std::string& script,
                                                              const std::function<bool(std::string_view)>& accepts) = 0;
  [[nodiscard]] virtual Result<std::string> current_address_on_ui() = 0;
  [[nodiscard]] virtual Status navigate_on_ui(const std::string& address) = 0;
  [[nodiscard]] virtual Status replace_initialisation_scripts_on_ui(const std::vector<std::string>& scripts) = 0;
  // Registers the listener and answers a key that `remove_listener_on_ui` takes back.
  virtual std::uint64_t add_listener_on_ui(WindowEventListener listener) = 0;
  virtual void remove_listener_on_ui(std::uint64_t key) = 0;

 private:
  // Runs the hook on the UI thread and waits for its answer.
  template <typename Value>
  [[nodiscard]] WindowResult<Value> ask(std::function<Result<Value>(Window&)> hook);
  // Runs the hook on the UI thread without waiting (in place, with its answer, when already
  // there).
  [[nodiscard]] WindowStatus post(std::function<Status(Window&)> hook);

  std::weak_ptr<Application> application_;
  std::string label_;
};

}  // namespace noxa::host

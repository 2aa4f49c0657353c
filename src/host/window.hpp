#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/subscription.hpp"
#include "host/types.hpp"
#include "support/result.hpp"

namespace noxa::host {

// A navigation the web view is about to perform in a window's top-level frame, or a
// request from the page to open a new window (a link with a new-window target,
// window.open). A navigation inside an embedded frame is the frame's own business and
// never reaches the handler.
struct NavigationRequest {
  enum class Kind { top_level, new_window };
  std::string url;
  Kind kind = Kind::top_level;
};

enum class NavigationVerdict {
  allow,   // top level: let it proceed; new window: load the address in this window instead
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
};

struct CloseRequested {
  // Keeps the window open; the listener decides what happens instead.
  std::function<void()> prevent_close;
};

struct ThemeChanged {
  Theme theme;
};

// A load of the top-level frame failed. `network` covers a name that does not resolve, a
// connection refused, reset or timed out, and a failed TLS handshake; a certificate that
// does not verify is `certificate` and is never bypassed.
struct LoadFailed {
  enum class Kind { network, certificate, other };
  std::string address;
  Kind kind = Kind::other;
  std::string description;
  // Replaces the engine's own error page: the listener shows something else instead.
  std::function<void()> suppress_error_page;
};

// The web process that ran the window's page ended without being asked to (it crashed or
// was killed, or went over its memory limit). The web view shows nothing until it loads an
// address again, which starts a new process.
struct WebProcessEnded {
  std::string reason;
};

using WindowEvent = std::variant<CloseRequested, ThemeChanged, LoadFailed, WebProcessEnded>;
using WindowEventListener = std::function<void(const WindowEvent&)>;

// A handle onto one window (with its one web view). Handles are cheap and never keep a
// window alive: once the window is closed every operation answers "the window is gone".
// Every operation may be called from any thread: the host carries it to the UI thread
// and, for those that answer, waits for the answer (answered in place on the UI thread).
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Status show() = 0;
  // Shows the window and raises it without taking the keyboard from the application in use.
  virtual Status show_without_focus() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status unminimise() = 0;
  virtual Status close() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimised() = 0;
  virtual Result<bool> is_focused() = 0;

  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_visible_on_all_workspaces(bool on) = 0;
  virtual Status request_user_attention(AttentionKind kind) = 0;

  // The window's current theme (the desktop's colour scheme as the window sees it).
  virtual Result<Theme> theme() = 0;
  virtual Status set_background_colour(std::optional<Colour> colour) = 0;
  virtual Status set_webview_background_colour(std::optional<Colour> colour) = 0;

  // Fire and forget: success once the request is accepted; the script runs later in the
  // top-level document and its value is never read back.
  virtual Status evaluate_script(std::string script) = 0;
  // As evaluate_script, but only into the document that `accepts` admits: it is asked, on
  // the UI thread right before the script is handed to the engine, with the address of the
  // top-level document that has committed (never one still loading). Answers whether the
  // script was handed over; false means the document was refused and nothing ran.
  virtual Result<bool> evaluate_script_in(std::string script, std::function<bool(std::string_view committed_address)> accepts) = 0;
  // The address of the document that has committed in the web view's top-level frame. A
  // load that has started but not committed does not change it.
  virtual Result<std::string> current_address() = 0;
  // Native navigation of the top-level frame; the outcome of the load is not reported.
  virtual Status navigate(std::string address) = 0;

  // The listener runs on the UI thread. It stays registered while the subscription lives.
  virtual Subscription on_window_event(WindowEventListener listener) = 0;
};

}  // namespace noxa::host

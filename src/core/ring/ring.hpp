#pragma once

// Incoming calls. The product page rings with noxa_call_ring; the shell makes the call
// impossible to miss (the main window floats above everything on every workspace, a ring
// card opens in the corner, a notification with answer buttons is posted when the window is
// not in front) and undoes all of it when the page stops the ring, the user answers, or a
// watchdog finds, 75 seconds on, that nobody stopped it. One call rings at a time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.hpp"
#include "core/notify/notifications.hpp"
#include "core/origin/origin.hpp"
#include "core/url/url.hpp"
#include "host/application.hpp"
#include "host/command.hpp"
#include "support/deadline_timer.hpp"
#include "support/log_throttle.hpp"
#include "support/result.hpp"

namespace noxa::ring {

inline constexpr std::chrono::seconds RING_WATCHDOG_DELAY{75};
inline constexpr std::string_view RING_WINDOW_LABEL = "ring";
// The longest caller picture address the card is handed, in characters. A longer address is
// dropped whole (the card shows its monogram), never cut: a cut address is another address.
inline constexpr std::size_t CALLER_PICTURE_LIMIT = 2048;

struct ActiveRing {
  std::string call_id;
  std::uint64_t generation = 0;
  // The ring's notification, once it is posted: it leaves the desktop when the ring ends.
  std::optional<notify::NotificationKey> notification;
};

// The one call that owns the window, behind one lock, and the watchdogs of every ring, all
// on one timer thread. One per application, in its state. Whoever drops the last reference
// joins the timer thread, so code that runs on that thread (a watchdog's end of a ring)
// works with the state it is given and never holds a reference of its own.
class RingState : public std::enable_shared_from_this<RingState> {
 public:
  explicit RingState(std::chrono::steady_clock::duration watchdog_delay = RING_WATCHDOG_DELAY,
                     LogThrottle::Now log_clock = &LogThrottle::Clock::now);

  std::mutex mutex;
  std::optional<ActiveRing> active;  // guarded by `mutex`
  // Whether the card is open (showing a call, or the demo) rather than put away or never
  // built; guarded by `mutex`.
  bool card_open = false;
  std::atomic<std::uint64_t> next_generation = 0;
  const std::chrono::steady_clock::duration watchdog_delay;
  DeadlineTimer watchdogs;
  // A page ringing in a loop displaces a call each time: a line a second says so.
  LogThrottle displacement_lines;
  LogThrottle notification_lines;
};

// The application's ring state: the one added at start-up, or a fresh one added now.
std::shared_ptr<RingState> ring_state(host::Application& application);

// A ring as the shell shows it, after the limits and checks on what the page sent.
struct Ring {
  std::string call_id;
  std::string title;
  std::optional<std::string> subtitle;
  std::string body;
  std::optional<std::string> avatar;
  std::optional<url::Url> target;
  std::optional<std::pair<std::string, std::string>> buttons;
  bool silent = true;
};

// The normalised ring, or the rejection text ("a ring needs a callId", "a ring needs a title").
[[nodiscard]] Result<Ring> normalise(const commands::CallRingPayload& payload);

// The caller picture the card may fetch: the address parsed, https only, on a host with a
// name of at least two labels that is not `localhost` or under it (never an IP literal),
// serialised whole in at most CALLER_PICTURE_LIMIT characters. Anything else: none.
[[nodiscard]] std::optional<std::string> caller_picture(const std::optional<std::string>& avatar_url);

// Whether a call may answer a ring: only the card's own page may (its window, its top-level
// document, on the local shell page). Reads nothing of the call's arguments, so a caller that
// may not answer costs no parse; the refusal is RING_ANSWER_REFUSAL, which the web process
// extension also gives the callers it refuses itself.
[[nodiscard]] Status permit_ring_answer(const host::Invocation& call);
inline constexpr std::string_view RING_ANSWER_REFUSAL = "only the ring window may answer a call";

// The bodies of the three ring commands.
[[nodiscard]] Result<nlohmann::ordered_json> call_ring(host::Application& application, const commands::CallRingPayload& payload);
[[nodiscard]] nlohmann::ordered_json stop_ring(host::Application& application, std::string_view call_id);
[[nodiscard]] Status answer_ring(host::Application& application,
                                 const host::Invocation& call,
                                 std::string_view call_id,
                                 std::string_view action);

// What the answer to a ring's notification does. Only the active ring's notification
// answers: the notification of a ring that has ended or been displaced (generation) was
// withdrawn, and an answer that crossed the withdrawal does nothing at all.
void on_ring_response(host::Application& application,
                      const std::string& call_id,
                      std::uint64_t generation,
                      const std::optional<url::Url>& target,
                      notify::NotificationOutcome outcome);

// The main window while a call rings: whether it is in front of the user (visible, not
// minimised, focused; any failed query counts against), the raise (shown without taking the
// keyboard, above other windows, on every workspace, asking for attention) and the release.
[[nodiscard]] bool main_window_in_front(host::Application& application);
void raise_for_ring(host::Application& application);
void release_attention(host::Application& application);

// The ring card window.
inline constexpr double RING_CARD_WIDTH = 320;
inline constexpr double RING_CARD_HEIGHT = 470;
inline constexpr double RING_CARD_MARGIN = 24;

struct RingCardData {
  std::string call_id;
  std::string title;
  std::string kind;
  std::optional<std::string> avatar;
};

// The card's packaged page, on the local shell page's origin.
inline constexpr std::string_view RING_CARD_PAGE_REST = "://localhost/ring.html";
inline constexpr std::string_view RING_CARD_PAGE = origin::detail::Joined<settings::ASSET_SCHEME, RING_CARD_PAGE_REST>::value;

// "window.__NOXA_RING__ = {json};" with the keys sorted and every string a JSON literal.
[[nodiscard]] std::string ring_card_script(const RingCardData& data);
// The card's top-left corner on a display: the top-right corner less the card and a margin.
[[nodiscard]] host::Position ring_card_position(const host::DisplayGeometry& display);
// Opens the card for a call: builds it the first time, and later shows the card an earlier
// call put away with this call's data. A card that is open already is only shown again.
void open_ring_card(host::Application& application, const RingCardData& data);
// Closes the card: it is hidden and its page unloaded, and the next call shows it afresh.
void close_ring_card(host::Application& application);
void close_ring_card(host::Application& application, RingState& state);
// Closes the card for good (its page is lost): the next call builds a new one.
void discard_ring_card(host::Application& application);

}  // namespace noxa::ring

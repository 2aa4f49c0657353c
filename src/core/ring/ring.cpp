#include "core/ring/ring.hpp"

#include <cmath>
#include <functional>
#include <utility>
#include <variant>

#include "core/bridge/page_calls.hpp"
#include "core/main_window/main_window.hpp"
#include "core/origin/origin.hpp"
#include "core/text/text.hpp"
#include "core/text/unicode.hpp"
#include "host/ui_thread.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"

namespace noxa::ring {
namespace {

constexpr std::size_t TITLE_LIMIT = 120;
constexpr std::size_t BODY_LIMIT = 400;
constexpr std::size_t SHORT_LIMIT = 120;

nlohmann::ordered_json ring_result(bool ringing, bool raised, bool notified, std::optional<std::string> reason) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["ringing"] = ringing;
  result["raised"] = raised;
  result["notified"] = notified;
  result["reason"] = reason ? nlohmann::ordered_json(std::move(*reason)) : nlohmann::ordered_json(nullptr);
  return result;
}

nlohmann::ordered_json stop_result(bool settled, std::optional<std::string> still_ringing) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["settled"] = settled;
  result["stillRinging"] = still_ringing ? nlohmann::ordered_json(std::move(*still_ringing)) : nlohmann::ordered_json(nullptr);
  return result;
}

bool is_local_shell_address(std::string_view address) {
  const auto parsed = url::parse(address);
  return parsed && origin::is_local_shell_url(*parsed);
}

// Ends a ring that has just been taken out of the state, however it ended: its notification
// leaves the desktop, its card closes and the main window stops floating. Every end of a
// ring comes here, so no way of ending one forgets a part of it.
void end_ring(host::Application& application, RingState& state, const ActiveRing& ended) {
  if (ended.notification) notify::withdraw_notification(application, *ended.notification);
  close_ring_card(application, state);
  release_attention(application);
}

// Takes the active ring out of the state when it is the given generation.
std::optional<ActiveRing> take_ring(RingState& state, std::uint64_t generation) {
  std::lock_guard lock(state.mutex);
  if (!state.active || state.active->generation != generation) return std::nullopt;
  auto taken = std::move(state.active);
  state.active.reset();
  return taken;
}

// 75 seconds after its ring began: releases the window unless a later ring (or a stop) came
// first. Generations, not call ids, decide, so a ring that reuses an id is never released by
// an earlier ring's watchdog.
void ring_watchdog(host::Application& application, RingState& state, std::uint64_t generation) {
  const auto released = take_ring(state, generation);
  if (!released) return;
  log_line("ring " + text::quoted_excerpt(released->call_id) + " was never stopped by the page; releasing the window");
  end_ring(application, state, *released);
}

// The card shares the main window's web process. When that process ends, the card is blank
// and cannot answer, so the ring that owned the window when it happened ends as its
// watchdog would end it, at once, and a card with no ring is closed. UI thread.
void card_lost_its_page(host::Application& application, std::optional<std::uint64_t> generation, const std::string& reason) {
  const auto state = ring_state(application);
  if (!generation) {
    bool ringing = false;
    {
      std::lock_guard lock(state->mutex);
      ringing = state->active.has_value();
    }
    // A ring that began since has a card of its own to answer with.
    if (!ringing) discard_ring_card(application);
    return;
  }
  const auto lost = take_ring(*state, *generation);
  if (!lost) return;
  log_line("ring " + text::quoted_excerpt(lost->call_id) + " ended: its card lost its web process (" + reason + "); releasing the window");
  end_ring(application, *state, *lost);
  // The card is built again for the next ring, in whatever web process the main window's
  // page has by then.
  discard_ring_card(application);
}

// Host names the card must never fetch a picture from: loopback and local names. IP
// literals never reach here (the parser tells them apart).
bool is_local_host_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost") || host.find('.') == std::string_view::npos;
}

}  // namespace

RingState::RingState(std::chrono::steady_clock::duration delay, LogThrottle::Now log_clock)
    : watchdog_delay(delay),
      watchdogs("noxa-ring-watch"),
      displacement_lines(std::chrono::seconds(1), log_clock),
      notification_lines(std::chrono::seconds(1), std::move(log_clock)) {}

std::shared_ptr<RingState> ring_state(host::Application& application) {
  return application.state().get_or_add<RingState>();
}

Result<Ring> normalise(const commands::CallRingPayload& payload) {
  Ring ring;
  ring.call_id = text::trim_white_space(payload.call_id);
  if (ring.call_id.empty()) return failure("a ring needs a callId");
  ring.title = text::clip_text(payload.title, TITLE_LIMIT);
  if (ring.title.empty()) return failure("a ring needs a title");
  ring.subtitle = text::optional_text(payload.subtitle, SHORT_LIMIT);
  ring.body = text::clip_text(payload.body, BODY_LIMIT);
  ring.avatar = caller_picture(payload.avatar_url);
  if (payload.href) ring.target = origin::resolve_page_href(*payload.href);
  const auto accept = text::optional_text(payload.accept_label, SHORT_LIMIT);
  const auto decline = text::optional_text(payload.decline_label, SHORT_LIMIT);
  if (payload.can_answer && accept && decline) ring.buttons = std::pair{*accept, *decline};
  ring.silent = payload.sound != true;
  return ring;
}

std::optional<std::string> caller_picture(const std::optional<std::string>& avatar_url) {
  if (!avatar_url) return std::nullopt;
  // The card must not reach into the machine, the local network or the disk for a picture,
  // and must fetch the address the page gave or none: an address is parsed, never cut.
  const std::string address = text::trim_white_space(*avatar_url);
  // Measured before parsing, so an address far too long costs no parse.
  if (address.empty() || text::count_characters(address) > CALLER_PICTURE_LIMIT) return std::nullopt;
  const auto parsed = url::parse(address);
  if (!parsed || parsed->scheme() != "https" || parsed->host_kind() != url::HostKind::domain) return std::nullopt;
  if (is_local_host_name(parsed->host())) return std::nullopt;
  // The serialisation may be longer than what the page wrote (percent-encoding, an
  // internationalised name in ASCII): the card is handed only what fits whole.
  if (parsed->href().size() > CALLER_PICTURE_LIMIT) return std::nullopt;
  return parsed->href();
}

Result<nlohmann::ordered_json> call_ring(host::Application& application, const commands::CallRingPayload& payload) {
  auto normalised = normalise(payload);
  if (!normalised) return std::unexpected(normalised.error());
  Ring ring = std::move(*normalised);
  const auto state = ring_state(application);

  std::optional<ActiveRing> displaced;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state->mutex);
    if (state->active && state->active->call_id == ring.call_id) {
      return ring_result(true, false, false, "this call is already ringing");
    }
    generation = state->next_generation.fetch_add(1) + 1;
    displaced = std::move(state->active);
    state->active = ActiveRing{ring.call_id, generation, std::nullopt};
  }
  // The displaced ring is not stopped: its card stays, and its watchdog finds a newer
  // generation and does nothing. Its notification goes, though: it would answer a call
  // that no longer owns the window.
  if (displaced) {
    state->displacement_lines.log("ring " + text::quoted_excerpt(displaced->call_id) + " displaced by " +
                                  text::quoted_excerpt(ring.call_id));
    if (displaced->notification) notify::withdraw_notification(application, *displaced->notification);
  }

  const bool in_front = main_window_in_front(application);
  open_ring_card(application, RingCardData{ring.call_id, ring.title, ring.body, ring.avatar});
  raise_for_ring(application);
  // After the raise, which runs first on the UI thread: the window manager is told again
  // that the card stays above the main window, now that the main window is shown.
  (void)application.post_to_ui([&application] {
    if (const auto card = application.find_window(RING_WINDOW_LABEL)) (void)card->stay_above(std::string(main_window::LABEL));
  });
  if (auto armed = state->watchdogs.schedule(
          state->watchdog_delay, [&application, raw = state.get(), generation] { ring_watchdog(application, *raw, generation); });
      !armed) {
    log_line("could not arm the ring watchdog: " + armed.error());
  }

  if (in_front) return ring_result(true, true, false, "NOXA was focused; the incoming-call card is already on screen");

  notify::NotificationRequest request;
  request.title = ring.title;
  request.subtitle = ring.subtitle;
  request.body = ring.body;
  request.buttons = ring.buttons;
  request.silent = ring.silent;
  request.identifier = std::string(settings::APP_IDENTIFIER);
  auto posted = notify::post_notification(
      application,
      std::move(request),
      [&application, call_id = ring.call_id, generation, target = ring.target](notify::NotificationOutcome outcome) {
        on_ring_response(application, call_id, generation, target, outcome);
      });
  if (!posted) {
    state->notification_lines.log("ring notification not delivered: " + posted.error());
    return ring_result(true, true, false, posted.error());
  }
  bool still_ringing = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->active && state->active->generation == generation) {
      state->active->notification = *posted;
      still_ringing = true;
    }
  }
  // Stopped or displaced while its notification was on its way: that end could not
  // withdraw it, so it goes now.
  if (!still_ringing) notify::withdraw_notification(application, *posted);
  return ring_result(true, true, true, std::nullopt);
}

nlohmann::ordered_json stop_ring(host::Application& application, std::string_view call_id) {
  const auto state = ring_state(application);
  std::optional<ActiveRing> settled;
  {
    std::lock_guard lock(state->mutex);
    if (state->active && state->active->call_id == call_id) {
      settled = std::move(state->active);
      state->active.reset();
    }
  }
  if (settled) {
    end_ring(application, *state, *settled);
    return stop_result(true, std::nullopt);
  }
  std::optional<std::string> still_ringing;
  {
    std::lock_guard lock(state->mutex);
    if (state->active) still_ringing = state->active->call_id;
  }
  return stop_result(false, std::move(still_ringing));
}

Status permit_ring_answer(const host::Invocation& call) {
  // A frame, or a foreign page the card was somehow sent to, answers nothing.
  const bool from_card = call.caller && call.caller->label() == RING_WINDOW_LABEL && call.frame.is_top_level &&
                         is_local_shell_address(call.frame.document_address) && call.web_view_address &&
                         is_local_shell_address(*call.web_view_address);
  if (!from_card) return failure(std::string(RING_ANSWER_REFUSAL));
  return {};
}

Status answer_ring(host::Application& application, const host::Invocation& call, std::string_view call_id, std::string_view action) {
  if (auto permitted = permit_ring_answer(call); !permitted) return permitted;
  const std::string id = text::trim_white_space(call_id);
  if (id.empty()) return failure("an answer needs a callId");
  if (action == "accept") {
    bridge::dispatch_call_action(application, id, "accept");
    (void)stop_ring(application, id);  // a displaced call's answer settles nothing
    main_window::focus_and_go(application, std::nullopt);
    return {};
  }
  if (action == "decline") {
    bridge::dispatch_call_action(application, id, "decline");
    (void)stop_ring(application, id);
    return {};
  }
  return failure("unknown call action: " + std::string(action));
}

void on_ring_response(host::Application& application,
                      const std::string& call_id,
                      std::uint64_t generation,
                      const std::optional<url::Url>& target,
                      notify::NotificationOutcome outcome) {
  // The check and the end are one step under the ring's lock: an answer and a stop, the
  // watchdog or a newer ring never both end this ring.
  const auto state = ring_state(application);
  const auto answered = take_ring(*state, generation);
  if (!answered) return;
  switch (outcome) {
    case notify::NotificationOutcome::accepted:
      bridge::dispatch_call_action(application, call_id, "accept");
      end_ring(application, *state, *answered);  // the page learns the end from the call action
      main_window::focus_and_go(application, std::nullopt);
      return;
    case notify::NotificationOutcome::declined:
      bridge::dispatch_call_action(application, call_id, "decline");
      end_ring(application, *state, *answered);
      return;
    case notify::NotificationOutcome::clicked:
      end_ring(application, *state, *answered);
      main_window::focus_and_go(application, target);
      return;
  }
}

bool main_window_in_front(host::Application& application) {
  const auto window = application.find_window(main_window::LABEL);
  if (!window) return false;
  if (!window->is_visible().value_or(false)) return false;
  if (window->is_minimised().value_or(true)) return false;
  return window->is_focused().value_or(false);
}

void raise_for_ring(host::Application& application) {
  // When the loop has ended there is no window left to raise.
  (void)application.post_to_ui([&application] {
    (void)application.unhide();
    const auto window = application.find_window(main_window::LABEL);
    if (!window) return;
    // Every step runs even when the one before it failed. The window floats above the
    // application in use without taking its keyboard away.
    (void)window->unminimise();
    (void)window->show_without_focus();
    (void)window->set_always_on_top(true);
    (void)window->set_visible_on_all_workspaces(true);
    (void)window->request_user_attention(host::AttentionKind::critical);
  });
}

void release_attention(host::Application& application) {
  // When the loop has ended there is no window left to release.
  (void)application.post_to_ui([&application] {
    const auto window = application.find_window(main_window::LABEL);
    if (!window) return;
    // The window stays where it is; it only stops floating and following the workspaces.
    // Every step runs even when the one before it failed.
    (void)window->set_always_on_top(false);
    (void)window->set_visible_on_all_workspaces(false);
    (void)window->request_user_attention(host::AttentionKind::none);
  });
}

std::string ring_card_script(const RingCardData& data) {
  std::string json = "{\"avatar\":";
  json += data.avatar ? text::js_string(*data.avatar) : "null";
  json += ",\"callId\":" + text::js_string(data.call_id);
  json += ",\"kind\":" + text::js_string(data.kind);
  json += ",\"title\":" + text::js_string(data.title);
  json += "}";
  return "window.__NOXA_RING__ = " + json + ";";
}

host::Position ring_card_position(const host::DisplayGeometry& display) {
  const double scale = display.scale > 0 ? display.scale : 1;
  return host::Position{(display.x + display.width) / scale - RING_CARD_WIDTH - RING_CARD_MARGIN, display.y / scale + RING_CARD_MARGIN};
}

void open_ring_card(host::Application& application, const RingCardData& data) {
  const auto state = ring_state(application);
  bool was_open = false;
  {
    std::lock_guard lock(state->mutex);
    was_open = std::exchange(state->card_open, true);
  }
  if (const auto card = application.find_window(RING_WINDOW_LABEL)) {
    // A card that cannot be shown leaves the ring to its notification and the main window's
    // attention.
    if (was_open) {
      // A card left open by an earlier call keeps showing that call.
      (void)card->show_without_focus();
      (void)card->set_always_on_top(true);
      (void)card->stay_above(std::string(main_window::LABEL));
      return;
    }
    // The card an earlier call put away shows this call as a new card would: its page reads
    // the call again as it starts. A card is built once: every web view the engine builds
    // and drops leaves a little of itself behind in this process.
    (void)card->replace_initialisation_scripts({ring_card_script(data)});
    (void)card->navigate(std::string(RING_CARD_PAGE));
    (void)card->set_always_on_top(true);
    (void)card->stay_above(std::string(main_window::LABEL));
    (void)card->set_visible_on_all_workspaces(true);
    (void)card->show_without_focus();
    return;
  }
  host::WindowSettings settings;
  settings.label = std::string(RING_WINDOW_LABEL);
  settings.first_address = std::string(RING_CARD_PAGE);
  settings.title = "NOXA call";
  settings.inner_size = host::Size{RING_CARD_WIDTH, RING_CARD_HEIGHT};
  if (const auto display = application.primary_display()) settings.position = ring_card_position(*display);
  settings.visible_at_creation = false;
  settings.resizable = false;
  settings.decorated = false;
  settings.transparent = true;
  settings.always_on_top = true;
  settings.takes_focus = false;
  settings.shadow = true;
  settings.in_task_bar = false;
  settings.movable_by_page = true;  // the card is dragged by anything but its dots and buttons
  // A card shown while its page is still being built would hold the UI thread, and every
  // page's calls with it, for that page's first frame.
  settings.shows_once_loaded = true;
  settings.initialisation_scripts.push_back(ring_card_script(data));
  // The card's page shares the main window's web process: a ring costs little memory.
  settings.related_to_label = std::string(main_window::LABEL);
  auto built = application.build_window(std::move(settings));
  if (!built) {
    {
      std::lock_guard lock(state->mutex);
      state->card_open = false;
    }
    log_line("ring window could not be created: " + built.error());
    return;
  }
  const auto& card = *built;
  // Posted: the engine is still inside its notification about the process. The ring is
  // read now, so that a ring that begins meanwhile is not the one ended.
  auto lost = card->on_window_event([&application](const host::WindowEvent& event) {
    const auto* ended = std::get_if<host::WebProcessEnded>(&event);
    if (!ended) return host::EventVerdict::proceed;
    std::optional<std::uint64_t> generation;
    {
      const auto ring = ring_state(application);
      std::lock_guard lock(ring->mutex);
      if (ring->active) generation = ring->active->generation;
    }
    (void)application.post_to_ui(
        [&application, generation, reason = ended->reason] { card_lost_its_page(application, generation, reason); });
    return host::EventVerdict::proceed;
  });
  // The listener lives as long as the card does.
  lost.keep_forever();
  // The card floats above everything, and above the main window whatever raises that window
  // while it rings (a demo card opens before there is a main window, and stays above nothing).
  (void)card->stay_above(std::string(main_window::LABEL));
  // As above: a card that cannot be shown leaves the ring to the notification.
  (void)card->set_visible_on_all_workspaces(true);
  (void)card->show_without_focus();
}

void close_ring_card(host::Application& application) {
  close_ring_card(application, *ring_state(application));
}

void close_ring_card(host::Application& application, RingState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.card_open = false;
  }
  // One task on the UI thread, so that a ring that opens the card again meanwhile (it runs
  // there too) keeps it: the card is put away only if nobody opened it since. When the loop
  // has ended there is no card left to put away. The task holds the state weakly: the
  // watchdog's thread, which may be the caller, must never end up with its last reference.
  (void)host::ask_ui<bool>(application, [&application, weak = state.weak_from_this()]() -> Result<bool> {
    const auto live = weak.lock();
    if (!live) return false;
    {
      std::lock_guard lock(live->mutex);
      if (live->card_open) return false;
    }
    // A card that is gone already is put away. Its page goes too: a card out of sight holds
    // no document and does no work.
    const auto card = application.find_window(RING_WINDOW_LABEL);
    if (!card) return false;
    (void)card->hide();
    (void)card->navigate("about:blank");
    return true;
  });
}

void discard_ring_card(host::Application& application) {
  const auto state = ring_state(application);
  {
    std::lock_guard lock(state->mutex);
    state->card_open = false;
  }
  // A card that is gone already is discarded.
  if (const auto card = application.find_window(RING_WINDOW_LABEL)) (void)card->close();
}

}  // namespace noxa::ring

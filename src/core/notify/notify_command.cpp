// The bodies of noxa_notify and noxa_set_badge.

#include <string>

#include "core/main_window/main_window.hpp"
#include "core/notify/notifications.hpp"
#include "core/origin/origin.hpp"
#include "core/text/text.hpp"
#include "host/platform_texts.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"

namespace noxa::notify {
namespace {

constexpr std::size_t TITLE_LIMIT = 120;
constexpr std::size_t SUBTITLE_LIMIT = 120;
constexpr std::size_t BODY_LIMIT = 400;

nlohmann::ordered_json notify_result(bool delivered, const std::optional<url::Url>& target, std::optional<std::string> reason) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["delivered"] = delivered;
  result["target"] = target ? nlohmann::ordered_json(target->href()) : nlohmann::ordered_json(nullptr);
  result["reason"] = reason ? nlohmann::ordered_json(std::move(*reason)) : nlohmann::ordered_json(nullptr);
  return result;
}

// The page's id in the failure log line: None when it gave none, otherwise quoted with
// quotation marks, backslashes and control characters escaped and cut to a short excerpt,
// so a hostile id can neither forge a line of its own nor fill the log.
std::string id_form(const std::optional<std::string>& id) {
  return id ? text::quoted_excerpt(*id) : std::string("None");
}

}  // namespace

nlohmann::ordered_json notify_page(host::Application& application, const commands::NotifyPayload& payload) {
  const std::string title = text::clip_text(payload.title, TITLE_LIMIT);
  if (title.empty()) return notify_result(false, std::nullopt, "title was empty");
  NotificationRequest request;
  request.title = title;
  request.body = text::clip_text(payload.body, BODY_LIMIT);
  // A rejected href only means that a click raises the window without routing it.
  const std::optional<url::Url> target = payload.href ? origin::resolve_page_href(*payload.href) : std::nullopt;
  request.subtitle = text::optional_text(payload.subtitle, SUBTITLE_LIMIT);
  request.silent = payload.silent;
  request.identifier = std::string(settings::APP_IDENTIFIER);
  // The target is fixed now: a later click uses the address as it was resolved here.
  auto posted = post_notification(
      application, std::move(request), [&application, target](NotificationOutcome) { main_window::focus_and_go(application, target); });
  if (!posted) {
    log_line("notification not delivered (id=" + id_form(payload.id) + "): " + posted.error());
    return notify_result(false, target, posted.error());
  }
  return notify_result(true, target, std::nullopt);
}

nlohmann::ordered_json set_badge(host::Application& application, std::optional<std::int64_t> count) {
  const auto answer = [](bool applied, std::optional<std::string> reason) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["applied"] = applied;
    result["platform"] = std::string(platform_texts::platform_name());
    result["reason"] = reason ? nlohmann::ordered_json(std::move(*reason)) : nlohmann::ordered_json(nullptr);
    return result;
  };
  if (!application.find_window(main_window::LABEL)) return answer(false, "the main window is gone");
  // Absent, null, zero and negative counts all clear the badge; a count is never capped.
  const std::optional<std::int64_t> shown = count && *count > 0 ? count : std::nullopt;
  if (auto applied = application.set_badge(shown); !applied) return answer(false, applied.error());
  return answer(true, std::nullopt);
}

}  // namespace noxa::notify

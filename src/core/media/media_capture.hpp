#pragma once

// Media capture for calls. The call itself runs in the product page; the shell only says
// who may open the microphone, camera or screen: the product origin's top-level document,
// after the user has said yes once for that origin and kind of device. Every other
// document is refused without a question. The answers live in a small JSON file in the
// application's state folder, so the user is asked once, not at every call.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/window.hpp"
#include "support/log_throttle.hpp"
#include "support/result.hpp"

namespace noxa::host {
class Application;
}

namespace noxa::media {

enum class DeviceKind { microphone, camera, screen };

// The name a kind has in the remembered-answers file and in the question.
std::string_view device_name(DeviceKind kind);

inline constexpr std::string_view ANSWERS_FILE_NAME = "media-permissions.json";

// The answers the user gave, by origin and device kind, read from and written to one file.
// Thread-safe; the file is replaced whole (written aside, then renamed) so that a crash
// never leaves half of it.
class RememberedAnswers {
 public:
  // Reads the file when it exists; an empty path keeps the answers for this run only. A file that cannot be read or parsed is logged and
  // counts as no answers; it is replaced at the next answer.
  explicit RememberedAnswers(std::filesystem::path file);

  std::optional<bool> answer_for(std::string_view origin, DeviceKind kind) const;
  // Keeps the answer and writes the file; the answer holds for this run even when the
  // write fails.
  Status remember(std::string_view origin, DeviceKind kind, bool allowed);

 private:
  Status write() const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> answers_;
};

// "Allow NOXA to use your microphone and camera?", naming the kinds asked about.
std::string question_for(const host::MediaKinds& kinds);

// Decides one request: refused unless the document is on the product origin; refused when
// the user has denied any kind it asks for; allowed when every kind was allowed; otherwise
// a question naming the kinds not yet answered, whose answer is remembered for each.
class MediaCapturePolicy {
 public:
  explicit MediaCapturePolicy(std::shared_ptr<RememberedAnswers> answers);

  host::MediaCaptureDecision decide(const host::MediaCaptureRequest& request);

 private:
  std::shared_ptr<RememberedAnswers> answers_;
  // A page can ask again and again; the refusal lines stay at one a second.
  LogThrottle refusal_log_;
};

// The policy on the application's remembered answers (in its state folder); when there is
// no state folder, answers are kept for this run only.
host::MediaCaptureHandler make_media_capture_handler(host::Application& application);

}  // namespace noxa::media

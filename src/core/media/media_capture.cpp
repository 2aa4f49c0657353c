/*
 * Answers each capture request from the address of the asking document and from the answers kept
 * in a JSON file. The handler built at the end owns one policy, which shares one answer store with
 * the callbacks of the questions it raises. A request has its address checked first, then each
 * kind it names is looked up in the store. Kinds without an answer become one question, and the
 * reply goes back into the store, which rewrites the file. One mutex in the store covers lookups,
 * updates and the rewriting.
 */
#include "core/media/media_capture.hpp"

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/origin/origin.hpp"
#include "core/url/url.hpp"
#include "host/application.hpp"
#include "noxa/build_settings.hpp"
#include "support/log.hpp"

namespace noxa::media {
namespace {

// Every loop over kinds uses this list, and its order is the order of names in the question. A new
// kind must be added here too: decide would otherwise pass over it, and a request for that kind
// alone would end as allowed without a question.
constexpr DeviceKind all_kinds[] = {DeviceKind::microphone, DeviceKind::camera, DeviceKind::screen};

bool asks_for(const host::MediaKinds& kinds, DeviceKind kind) {
  switch (kind) {
    case DeviceKind::microphone:
      return kinds.microphone;
    case DeviceKind::camera:
      return kinds.camera;
    case DeviceKind::screen:
      return kinds.screen;
  }
  return false;
}

void add_kind(host::MediaKinds& kinds, DeviceKind kind) {
  switch (kind) {
    case DeviceKind::microphone:
      kinds.microphone = true;
      break;
    case DeviceKind::camera:
      kinds.camera = true;
      break;
    case DeviceKind::screen:
      kinds.screen = true;
      break;
  }
}

// Leaves the question and its callback unset; decide fills them in for Verdict::ask.
host::MediaCaptureDecision verdict(host::MediaCaptureDecision::Verdict value) {
  host::MediaCaptureDecision decision;
  decision.verdict = value;
  return decision;
}

}  // namespace

// These words are also the keys in the saved file, so changing one makes the answers already
// stored under the old word unreadable.
std::string_view device_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::microphone:
      return "microphone";
    case DeviceKind::camera:
      return "camera";
    case DeviceKind::screen:
      return "screen";
  }
  return "device";
}

RememberedAnswers::RememberedAnswers(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::error_code error;
  // The overload with an error code does not throw: a check that fails counts as no file, and a
  // first run without a file logs nothing.
  if (!std::filesystem::exists(file_, error)) return;
  std::ifstream input(file_, std::ios::binary);
  auto document = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (!input.good() && !input.eof()) document = nlohmann::json::value_t::discarded;
  const auto origins = document.is_object() ? document.find("origins") : document.end();
  if (document.is_discarded() || !document.is_object() || origins == document.end() || !origins->is_object()) {
    log_line("the remembered media answers in " + file_.string() + " could not be read; the user will be asked again");
    return;
  }
  // Unfit entries are skipped one by one, so a bad one does not cost the others. With camera
  // "allow" and microphone "maybe", camera is loaded as true and microphone stays unanswered.
  for (const auto& [origin, kinds] : origins->items()) {
    if (!kinds.is_object()) continue;
    for (DeviceKind kind : all_kinds) {
      const auto found = kinds.find(std::string(device_name(kind)));
      if (found == kinds.end() || !found->is_string()) continue;
      const auto& answer = found->get_ref<const std::string&>();
      if (answer == "allow" || answer == "deny") answers_[origin][std::string(device_name(kind))] = answer == "allow";
    }
  }
}

// Empty means the user was never asked, which differs from false, a denial; decide treats the two
// differently.
std::optional<bool> RememberedAnswers::answer_for(std::string_view origin, DeviceKind kind) const {
  std::lock_guard lock(mutex_);
  const auto of_origin = answers_.find(origin);
  if (of_origin == answers_.end()) return std::nullopt;
  const auto found = of_origin->second.find(device_name(kind));
  if (found == of_origin->second.end()) return std::nullopt;
  return found->second;
}

// The lock stays held through the write, so two answers given at once cannot write the same aside
// file together.
Status RememberedAnswers::remember(std::string_view origin, DeviceKind kind, bool allowed) {
  std::lock_guard lock(mutex_);
  answers_[std::string(origin)][std::string(device_name(kind))] = allowed;
  if (file_.empty()) return {};
  return write();
}

// The caller must hold mutex_. It is not taken here, because remember already has it and a
// std::mutex cannot be locked twice by one thread.
Status RememberedAnswers::write() const {
  nlohmann::ordered_json origins = nlohmann::ordered_json::object();
  for (const auto& [origin, kinds] : answers_) {
    auto& entry = origins[origin] = nlohmann::ordered_json::object();
    for (const auto& [kind, allowed] : kinds) entry[kind] = allowed ? "allow" : "deny";
  }
  const nlohmann::ordered_json document{{"version", 1}, {"origins", std::move(origins)}};
  std::error_code error;
  // The error is not looked at here: without the folder, opening the aside file fails and that is
  // what gets reported.
  std::filesystem::create_directories(file_.parent_path(), error);
  // The aside file sits in the same folder as the real one, so the rename does not have to cross
  // file systems.
  auto aside = file_;
  aside += ".new";
  {
    // The inner scope closes the stream before the rename. The flush brings a late write error,
    // such as a full disk, into the stream's state while it can still be checked.
    std::ofstream output(aside, std::ios::binary | std::ios::trunc);
    output << document.dump(2) << '\n';
    output.flush();
    if (!output) return failure("could not write " + aside.string());
  }
  std::filesystem::rename(aside, file_, error);
  if (error) return failure("could not replace " + file_.string() + ": " + error.message());
  return {};
}

std::string question_for(const host::MediaKinds& kinds) {
  std::vector<std::string_view> names;
  for (DeviceKind kind : all_kinds) {
    if (asks_for(kinds, kind)) names.push_back(device_name(kind));
  }
  std::string joined;
  for (std::size_t index = 0; index < names.size(); ++index) {
    // The last name is joined with "and", earlier ones with a comma. For three names, index 1
    // gives 2 against 3, a comma, and index 2 gives 3 against 3, so the result reads "microphone,
    // camera and screen".
    if (index > 0) joined += index + 1 == names.size() ? " and " : ", ";
    joined += names[index];
  }
  return "Allow " + std::string(settings::PRODUCT_NAME) + " to use your " + joined + "?";
}

MediaCapturePolicy::MediaCapturePolicy(std::shared_ptr<RememberedAnswers> answers) : answers_(std::move(answers)) {}

host::MediaCaptureDecision MediaCapturePolicy::decide(const host::MediaCaptureRequest& request) {
  using Verdict = host::MediaCaptureDecision::Verdict;
  const auto address = url::parse(request.document_address);
  if (!address || !origin::is_product_url(*address)) {
    refusal_log_.log("media capture refused for " + (address ? address->origin() : std::string("an unreadable address")) +
                     ": only the product page may use the microphone, camera or screen");
    return verdict(Verdict::deny);
  }
  const std::string origin = address->origin();
  host::MediaKinds unanswered;
  bool any_unanswered = false;
  for (DeviceKind kind : all_kinds) {
    if (!asks_for(request.kinds, kind)) continue;
    const auto answer = answers_->answer_for(origin, kind);
    // One denied kind settles the whole request, even when an earlier kind is still unanswered:
    // the user is not asked about a microphone when the camera beside it is already denied.
    if (answer && !*answer) return verdict(Verdict::deny);
    if (!answer) {
      add_kind(unanswered, kind);
      any_unanswered = true;
    }
  }
  if (!any_unanswered) return verdict(Verdict::allow);
  host::MediaCaptureDecision decision = verdict(Verdict::ask);
  decision.question = question_for(unanswered);
  // Holds its own share of the store and copies of the rest, so it does not depend on the policy
  // or the request still existing. One reply covers all the kinds in the question; a kind allowed
  // earlier is not written again.
  decision.answered = [answers = answers_, origin, unanswered](bool allowed) {
    for (DeviceKind kind : all_kinds) {
      if (!asks_for(unanswered, kind)) continue;
      if (auto kept = answers->remember(origin, kind, allowed); !kept) log_line("the media answer was not saved: " + kept.error());
    }
  };
  return decision;
}

host::MediaCaptureHandler make_media_capture_handler(host::Application& application) {
  std::filesystem::path file;
  if (auto folder = application.state_directory()) {
    file = *folder / ANSWERS_FILE_NAME;
  } else {
    log_line("media answers are kept for this run only: " + folder.error());
  }
  // An empty path, left so when there is no state folder, makes the store skip the file. Copies of
  // the handler share this one policy, and with it the answers and the log throttle.
  auto policy = std::make_shared<MediaCapturePolicy>(std::make_shared<RememberedAnswers>(std::move(file)));
  return [policy](const host::MediaCaptureRequest& request) { return policy->decide(request); };
}

}  // namespace noxa::media

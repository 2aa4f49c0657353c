/*
 * Answers a page's requests for microphone, camera or screen, and switches on and reports the
 * engine's support for them. A request goes from handle to decide, where the window's handler
 * allows it, denies it or has ask open a dialog; on_response then settles it and works through the
 * queue. A non-null asking_ marks an open question and makes handle queue newcomers. The engine
 * probe is separate: it runs a script in the page and logs the answer when it arrives.
 */
#include "platform/linux/media_capture_prompt.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/log.hpp"

namespace noxa::platform {
namespace {

// Beyond this many requests waiting behind an open question, a page is asking in a loop;
// the rest are denied at once.
constexpr std::size_t MAXIMUM_WAITING = 8;

// One request can name several devices: a video call that wants sound and picture sets both
// microphone and camera.
host::MediaKinds kinds_of(WebKitUserMediaPermissionRequest* request) {
  host::MediaKinds kinds;
  kinds.microphone = webkit_user_media_permission_is_for_audio_device(request) != FALSE;
  kinds.camera = webkit_user_media_permission_is_for_video_device(request) != FALSE;
  kinds.screen = webkit_user_media_permission_is_for_display_device(request) != FALSE;
  return kinds;
}

void settle(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

}  // namespace

MediaCapturePrompt::MediaCapturePrompt(GtkWindow* parent, host::MediaCaptureHandler handler)
    : parent_(parent), handler_(std::move(handler)) {}

// The signal is disconnected first, so nothing the dialog emits while being destroyed can reach a
// half-destroyed prompt. The answered_ callback is not called, since the user gave no answer.
MediaCapturePrompt::~MediaCapturePrompt() {
  dialog_connections_.clear();
  if (dialog_) gtk_widget_destroy(dialog_.get());
  if (asking_) settle(asking_->request.get(), false);
  for (auto& waiting : waiting_) settle(waiting.request.get(), false);
}

// Takes its own reference, so the request outlives the caller's signal and can be settled later,
// once the user has answered.
void MediaCapturePrompt::handle(WebKitUserMediaPermissionRequest* request, const std::string& document_address) {
  Waiting waiting{ObjectPtr<WebKitPermissionRequest>::add_reference(WEBKIT_PERMISSION_REQUEST(request)), document_address};
  if (asking_) {
    // The open question is not counted: with one open and eight waiting, the tenth request is
    // denied here.
    if (waiting_.size() >= MAXIMUM_WAITING) {
      settle(waiting.request.get(), false);
      return;
    }
    waiting_.push_back(std::move(waiting));
    return;
  }
  decide(std::move(waiting));
}

// Runs for new requests and again for queued ones, so the handler is asked afresh each time and an
// answer given meanwhile can count.
void MediaCapturePrompt::decide(Waiting waiting) {
  auto* request = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(waiting.request.get());
  host::MediaCaptureDecision decision = handler_(host::MediaCaptureRequest{waiting.document_address, kinds_of(request)});
  switch (decision.verdict) {
    case host::MediaCaptureDecision::Verdict::allow:
      settle(waiting.request.get(), true);
      return;
    case host::MediaCaptureDecision::Verdict::deny:
      settle(waiting.request.get(), false);
      return;
    case host::MediaCaptureDecision::Verdict::ask:
      ask(std::move(waiting), std::move(decision));
      return;
  }
}

void MediaCapturePrompt::ask(Waiting waiting, host::MediaCaptureDecision decision) {
  // The question is passed as an argument to "%s", so a percent sign in it is shown as text and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE,
                                             "%s",
                                             decision.question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter pressed without reading denies the request.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_title(GTK_WINDOW(dialog), decision.question.c_str());
  // GTK owns a toplevel window itself; this reference keeps the pointer valid even if the parent
  // window takes the dialog down with it.
  dialog_ = ObjectPtr<GtkWidget>::add_reference(dialog);
  dialog_connections_.push_back(connect_signal(dialog, "response", &MediaCapturePrompt::on_response, this));
  // From here on handle queues new requests instead of deciding them.
  asking_ = std::make_unique<Waiting>(std::move(waiting));
  answered_ = std::move(decision.answered);
  gtk_window_present(GTK_WINDOW(dialog));
}

void MediaCapturePrompt::on_response(GtkDialog*, int response, gpointer self) {
  auto& prompt = *static_cast<MediaCapturePrompt*>(self);
  const bool answered = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  // Closed without a button (Escape, the window manager): denied this time, not remembered.
  if (answered && prompt.answered_) prompt.answered_(allowed);
  prompt.answered_ = nullptr;
  // Moving the request out leaves asking_ null, which the loop below needs in order to run at all.
  auto asked = std::move(prompt.asking_);
  // Disconnected before the dialog is destroyed, so that this handler cannot be entered a second
  // time for the same question.
  prompt.dialog_connections_.clear();
  if (auto dialog = std::move(prompt.dialog_)) gtk_widget_destroy(dialog.get());
  settle(asked->request.get(), allowed);
  // The answer may settle the others; any still unanswered asks next, one at a time.
  while (!prompt.asking_ && !prompt.waiting_.empty()) {
    // Taken off the queue before decide runs. If the first of three is allowed outright and the
    // second needs asking, ask sets asking_, the loop stops and the third stays queued.
    Waiting next = std::move(prompt.waiting_.front());
    prompt.waiting_.pop_front();
    prompt.decide(std::move(next));
  }
}

void enable_media_capture(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  const char* mock = std::getenv("NOXA_MOCK_CAPTURE_DEVICES");
  // Only the exact value "1" turns the mock devices on; "true" or an empty value leaves the real
  // ones in place.
  if (!mock || std::strcmp(mock, "1") != 0) return;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features, index);
    // An engine without this feature matches nothing, and its settings stay as they are.
    if (std::strcmp(webkit_feature_get_identifier(feature), "MockCaptureDevices") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  // The list belongs to the caller, who must release it after the last use of its features.
  webkit_feature_list_unref(features);
}

namespace {

constexpr std::string_view ENGINE_PROBE_WORLD = "noxa-engine-probe";
// Gives one string of three flags, such as "true,true,false" for a secure document with WebRTC but
// no getUserMedia. The order matters, because on_engine_probe reads the flags by position.
constexpr std::string_view ENGINE_PROBE = R"javascript(
  [isSecureContext === true,
   typeof RTCPeerConnection === 'function',
   typeof navigator.mediaDevices === 'object' && navigator.mediaDevices !== null &&
     typeof navigator.mediaDevices.getUserMedia === 'function'].join(',')
)javascript";

bool engine_features_reported = false;

void on_engine_probe(GObject* source, GAsyncResult* result, gpointer) {
  auto value = ObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
  // A failed script leaves the flag unset, so a later call can probe again. The flag is checked
  // here too because several probes may be under way before the first one answers.
  if (!value || !jsc_value_is_string(value.get()) || engine_features_reported) return;
  CharPtr text(jsc_value_to_string(value.get()));
  const std::string_view answer = text ? text.get() : "";
  if (!answer.starts_with("true,")) return;  // not a secure document: the next one is asked
  engine_features_reported = true;
  // For "true,false,true", dropping the first five characters leaves "false,true": no WebRTC,
  // while the ending ",true" means capture is offered.
  const bool webrtc = answer.substr(5).starts_with("true");
  const bool capture = answer.ends_with(",true");
  log_line(
      std::string("the engine offers ") + (capture ? "media capture (getUserMedia)" : "no media capture (getUserMedia)") +
      (webrtc ? " and WebRTC (RTCPeerConnection)" : " and no WebRTC (RTCPeerConnection): a call's media cannot connect in this window"));
}

}  // namespace

void report_engine_media_features(WebKitWebView* view) {
  if (engine_features_reported) return;
  // The script is passed with its length, but the world name without one, so that name must stay a
  // null-terminated literal.
  webkit_web_view_evaluate_javascript(view,
                                      ENGINE_PROBE.data(),
                                      static_cast<gssize>(ENGINE_PROBE.size()),
                                      ENGINE_PROBE_WORLD.data(),
                                      nullptr,
                                      nullptr,
                                      &on_engine_probe,
                                      nullptr);
}

}  // namespace noxa::platform

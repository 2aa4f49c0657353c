#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/window.hpp"
#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {

// Settles a web view's media capture requests with the window's handler, and puts the
// handler's question to the user in a dialog over the window. One question is open at a
// time; requests that arrive meanwhile wait for its answer (which often settles them too)
// and are decided again afterwards. UI thread only.
class MediaCapturePrompt {
 public:
  MediaCapturePrompt(GtkWindow* parent, host::MediaCaptureHandler handler);
  MediaCapturePrompt(const MediaCapturePrompt&) = delete;
  MediaCapturePrompt& operator=(const MediaCapturePrompt&) = delete;
  // Closes an open question and denies every request still waiting.
  ~MediaCapturePrompt();

  void handle(WebKitUserMediaPermissionRequest* request, const std::string& document_address);

 private:
  struct Waiting {
    ObjectPtr<WebKitPermissionRequest> request;
    std::string document_address;
  };

  void decide(Waiting waiting);
  void ask(Waiting waiting, host::MediaCaptureDecision decision);
  static void on_response(GtkDialog* dialog, int response, gpointer self);

  GtkWindow* parent_;
  host::MediaCaptureHandler handler_;
  ObjectPtr<GtkWidget> dialog_;
  std::vector<SignalConnection> dialog_connections_;
  std::unique_ptr<Waiting> asking_;
  std::function<void(bool)> answered_;
  std::deque<Waiting> waiting_;
};

// Switches on the engine's media streams and WebRTC for a web view whose window takes
// capture requests (the engine leaves out what its build lacks). With
// NOXA_MOCK_CAPTURE_DEVICES=1 the engine offers its own stand-in microphone and camera in
// place of the machine's, for the bench, which has none.
void enable_media_capture(WebKitSettings* settings);

// Logs once per process what the engine offers for calls: media capture (getUserMedia)
// and WebRTC (RTCPeerConnection). Read from a secure document in a world of the shell's
// own, so the page cannot change the answer; a document that is not secure is skipped and
// the next one asked.
void report_engine_media_features(WebKitWebView* view);

}  // namespace noxa::platform

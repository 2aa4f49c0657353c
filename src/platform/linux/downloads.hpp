#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/downloads.hpp"
#include "platform/linux/glib_handles.hpp"
#include "support/log_throttle.hpp"

namespace noxa::platform {

// The downloads of the application's web views, on the UI thread. Each download the engine
// starts is put to the handlers of the window whose page started it; a window without
// handlers (or no window at all) has it cancelled with one log line, at most one a second.
// An admitted download is given its destination when the server's suggested name is known
// and reports its end to the same handlers exactly once.
class LinuxDownloads {
 public:
  LinuxDownloads() = default;
  LinuxDownloads(const LinuxDownloads&) = delete;
  LinuxDownloads& operator=(const LinuxDownloads&) = delete;
  ~LinuxDownloads();

  // `handlers` are the starting window's (absent: cancel); `request` says who started it.
  void start(WebKitDownload* download, const std::optional<host::DownloadHandlers>& handlers, const host::DownloadRequest& request);

  // Cancels every download in progress without reporting it: the application is quitting,
  // and the engine removes what it had written so far.
  void cancel_all();

  // The user's download folder (XDG), created when missing.
  static std::string download_folder();

 private:
  struct Active {
    ObjectPtr<WebKitDownload> download;
    host::DownloadHandlers handlers;
    std::string address;
    std::string destination;
    bool ended = false;
    std::vector<SignalConnection> connections;
  };
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);
  Active* find(WebKitDownload* download);
  void forget(WebKitDownload* download);

  LogThrottle refusals_;
  std::map<WebKitDownload*, std::unique_ptr<Active>> active_;
};

// Whether a Content-Disposition header value makes the response an attachment (a download).
bool is_attachment_disposition(const char* value);

}  // namespace noxa::platform

#include "platform/linux/downloads.hpp"

#include <glib/gstdio.h>

#include "support/log.hpp"

namespace noxa::platform {

LinuxDownloads::~LinuxDownloads() {
  cancel_all();
}

std::string LinuxDownloads::download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // With no user-dirs entry GLib answers nothing (or the home folder itself): the
  // conventional folder is used and made, rather than filling the home folder.
  std::string chosen =
      folder && g_strcmp0(folder, g_get_home_dir()) != 0 ? folder : take_string(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  if (g_mkdir_with_parents(chosen.c_str(), 0755) != 0) return {};
  return chosen;
}

void LinuxDownloads::start(WebKitDownload* download,
                           const std::optional<host::DownloadHandlers>& handlers,
                           const host::DownloadRequest& request) {
  if (!handlers || !handlers->admit || !handlers->admit(request)) {
    // The window's handlers log their own refusal; a window without any logs here.
    if (!handlers || !handlers->admit) refusals_.log("download cancelled: " + request.address);
    webkit_download_cancel(download);
    return;
  }
  auto active = std::make_unique<Active>();
  active->download = ObjectPtr<WebKitDownload>::add_reference(download);
  active->handlers = *handlers;
  active->address = request.address;
  active->connections.push_back(connect_signal(download, "decide-destination", &LinuxDownloads::on_decide_destination, this));
  active->connections.push_back(connect_signal(download, "failed", &LinuxDownloads::on_failed, this));
  active->connections.push_back(connect_signal(download, "finished", &LinuxDownloads::on_finished, this));
  active_.emplace(download, std::move(active));
}

LinuxDownloads::Active* LinuxDownloads::find(WebKitDownload* download) {
  const auto found = active_.find(download);
  return found == active_.end() ? nullptr : found->second.get();
}

void LinuxDownloads::forget(WebKitDownload* download) {
  // Released after it has left the table: its connections go with it, and the engine may
  // still be inside one of its signals.
  std::unique_ptr<Active> released;
  if (auto found = active_.find(download); found != active_.end()) {
    released = std::move(found->second);
    active_.erase(found);
  }
}

gboolean LinuxDownloads::on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self) {
  auto& downloads = *static_cast<LinuxDownloads*>(self);
  Active* active = downloads.find(download);
  if (!active) return FALSE;
  const std::string folder = download_folder();
  auto destination = folder.empty() ? Result<std::string>(failure("the download folder cannot be made"))
                                    : active->handlers.destination(folder, suggested ? suggested : "");
  if (!destination) {
    log_line("download cancelled: " + destination.error());
    active->ended = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  active->destination = *destination;
  // The name was free a moment ago; should a file appear there meanwhile, the download
  // fails rather than replace it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void LinuxDownloads::on_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto& downloads = *static_cast<LinuxDownloads*>(self);
  Active* active = downloads.find(download);
  if (!active || active->ended) return;
  active->ended = true;
  // A cancelled download was cancelled by the shell (it logged why) or by the engine going away.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  if (!active->handlers.failed) return;
  // Before a destination was chosen the download has no file yet; its address names it.
  active->handlers.failed(active->destination.empty() ? active->address : active->destination,
                          error && error->message ? error->message : "the download failed");
}

void LinuxDownloads::on_finished(WebKitDownload* download, gpointer self) {
  auto& downloads = *static_cast<LinuxDownloads*>(self);
  Active* active = downloads.find(download);
  if (!active) return;
  // "finished" follows "failed" too; only a download that did not fail is complete.
  if (!active->ended && !active->destination.empty() && active->handlers.finished) {
    active->ended = true;
    active->handlers.finished(active->destination);
  }
  downloads.forget(download);
}

void LinuxDownloads::cancel_all() {
  auto active = std::move(active_);
  active_.clear();
  for (auto& [download, entry] : active) {
    entry->connections.clear();
    webkit_download_cancel(download);
  }
}

bool is_attachment_disposition(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  const std::size_t end = text.find(';');
  text = text.substr(0, end);
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text.size() == 10 && g_ascii_strncasecmp(text.data(), "attachment", 10) == 0;
}

}  // namespace noxa::platform

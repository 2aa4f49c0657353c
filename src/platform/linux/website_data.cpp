#include "platform/linux/website_data.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "support/log.hpp"

namespace noxa::platform {
namespace {

constexpr const char* COOKIE_FILE_NAME = "cookies.sqlite";
constexpr int PRIVATE_FOLDER = 0700;
constexpr int PRIVATE_FILE = 0600;

// Makes the folder when missing and narrows it when a version of the shell (or the engine
// left to its defaults, which made it 0755) already did.
void prepare_private_folder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), PRIVATE_FOLDER) != 0 || g_chmod(folder.c_str(), PRIVATE_FOLDER) != 0) {
    log_line("could not prepare the private folder " + folder + ": " + std::strerror(errno));
  }
}

// The engine's SQLite makes the file with the process's default permissions (and its journal
// files with the file's own), so the file is made first, the user's only.
void prepare_private_file(const std::string& file) {
  const int descriptor = g_open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, PRIVATE_FILE);
  if (descriptor < 0 || !g_close(descriptor, nullptr) || g_chmod(file.c_str(), PRIVATE_FILE) != 0) {
    log_line("could not prepare the private file " + file + ": " + std::strerror(errno));
  }
}

}  // namespace

WebsiteDataPlaces website_data_places(std::string_view identifier) {
  const std::string name(identifier);
  WebsiteDataPlaces places;
  places.data_folder = take_string(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
  places.cache_folder = take_string(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
  places.cookie_file = take_string(g_build_filename(places.data_folder.c_str(), COOKIE_FILE_NAME, nullptr));
  return places;
}

ObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier, WebKitMemoryPressureSettings* memory) {
  const WebsiteDataPlaces places = website_data_places(identifier);
  prepare_private_folder(places.data_folder);
  prepare_private_folder(places.cache_folder);
  prepare_private_file(places.cookie_file);
  // The folders are the ones the engine chose by itself before (it names them after the
  // program, which is the application identifier), with the same layout inside, so what a
  // user's earlier versions stored is found where it was. The one exception would be the
  // HSTS list, which the engine left to its defaults keeps in the data folder but given a
  // cache folder moves there: it is told to stay, so no host's HTTPS-only rule is forgotten.
  auto manager = ObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new("base-data-directory",
                                                                                            places.data_folder.c_str(),
                                                                                            "base-cache-directory",
                                                                                            places.cache_folder.c_str(),
                                                                                            "hsts-cache-directory",
                                                                                            places.data_folder.c_str(),
                                                                                            nullptr));
  // Both are construct-only properties of the context.
  auto context = ObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "memory-pressure-settings", memory, nullptr)));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), places.cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace noxa::platform

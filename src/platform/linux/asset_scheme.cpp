/*
 * Answers the engine's requests for the application's own URI scheme from files embedded in the
 * program. Registration hands the engine a heap-held record of the scheme and its pages, and the
 * engine passes that record back with each request. A request's address is matched strictly
 * against the embedded paths, and the outcome, a file or a plain 404, leaves through one shared
 * response routine. Nothing is written after registration, so requests share only read-only data.
 */
#include "platform/linux/asset_scheme.hpp"

#include <array>
#include <utility>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {
namespace {

// The scheme name is copied, but the pages are only viewed, so the array behind them must stay in
// place while requests can arrive.
struct SchemeData {
  std::string scheme;
  std::span<const embedded::File> pages;
};

// Static storage matters here: the response stream reads this text in place, just as it reads an
// embedded file.
constexpr std::string_view NOT_FOUND_BODY = "not found";

void answer(WebKitURISchemeRequest* request, std::span<const unsigned char> bytes, std::string_view mime, int status, const char* reason) {
  // The embedded bytes live as long as the program, so the stream reads them in place.
  auto stream =
      ObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto response =
      ObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  // A string_view need not end in a zero byte, so the C calls below get a terminated copy.
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The engine shows the page only the headers given here, so the type is repeated as a
  // header for scripts that read it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scheme = *static_cast<const SchemeData*>(data);
  const embedded::File* file = AssetScheme::find(scheme.pages, scheme.scheme, webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    const auto* body = reinterpret_cast<const unsigned char*>(NOT_FOUND_BODY.data());
    answer(request, {body, NOT_FOUND_BODY.size()}, "text/plain", 404, "Not Found");
    return;
  }
  answer(request, file->bytes, AssetScheme::mime_type(file->path), 200, "OK");
}

}  // namespace

// The first matching ending wins, and the comparison is case-sensitive: "/app.js" gives
// text/javascript, while "/APP.JS" falls through to application/octet-stream. No ending in the
// table is a suffix of another, so the order of the rows does not matter.
std::string_view AssetScheme::mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> TYPES{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : TYPES) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

const embedded::File* AssetScheme::find(std::span<const embedded::File> pages, std::string_view scheme, const char* address) {
  if (!address) return nullptr;
  // The flag keeps percent escapes in the path, which the exact comparison below depends on. A
  // malformed address yields null and finds nothing.
  auto uri = ObjectPtr<GUri>::adopt(g_uri_parse(address, G_URI_FLAGS_ENCODED_PATH, nullptr));
  if (!uri) return nullptr;
  const char* uri_scheme = g_uri_get_scheme(uri.get());
  const char* uri_host = g_uri_get_host(uri.get());
  // Scheme and host ignore letter case, unlike the path.
  if (!uri_scheme || g_ascii_strcasecmp(uri_scheme, std::string(scheme).c_str()) != 0) return nullptr;
  if (!uri_host || g_ascii_strcasecmp(uri_host, std::string(HOST).c_str()) != 0) return nullptr;
  // GLib reports -1 when the address names no port, so even an explicit port on the right host is
  // refused, as is a user name.
  if (g_uri_get_port(uri.get()) != -1 || g_uri_get_userinfo(uri.get())) return nullptr;
  // The path is compared as it stands, still encoded: an embedded path never needs
  // escapes, so an escaped dot or slash cannot reach a file by another spelling.
  const std::string_view path = g_uri_get_path(uri.get());
  // Only the path takes part, so "/index.html?v=2" still finds "/index.html". The result points
  // into the caller's array and is valid only as long as that is.
  for (const embedded::File& file : pages) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void AssetScheme::register_on(WebKitWebContext* context, std::string_view scheme, std::span<const embedded::File> pages) {
  auto* data = new SchemeData{std::string(scheme), pages};
  // The context owns the record from here on and frees it through the last argument. The calls
  // below may still read the name from it because the context is alive.
  webkit_web_context_register_uri_scheme(context, data->scheme.c_str(), &serve, data, [](gpointer owned) {
    std::unique_ptr<SchemeData> freed(static_cast<SchemeData*>(owned));
  });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, data->scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, data->scheme.c_str());
}

}  // namespace noxa::platform

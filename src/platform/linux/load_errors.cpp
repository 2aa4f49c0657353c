/*
 * Sorts the error of a failed page load into the kind to report, or into nothing when the load was
 * merely cancelled. Cancellations are sifted out first, then the error's domain picks the branch,
 * and what no branch recognises ends as other.
 */
#include "platform/linux/load_errors.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace noxa::platform {

std::optional<host::LoadFailed::Kind> classify_load_error(const GError* error) {
  using Kind = host::LoadFailed::Kind;
  // An absent error still counts as a failure; nullopt would make it pass for a cancelled load.
  if (!error) return Kind::other;
  // Has to run before the G_IO_ERROR branch, whose default would report G_IO_ERROR_CANCELLED as
  // other.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return std::nullopt;
  }
  // WebKit passes the network layer's own error domains through (GIO, its resolver and TLS).
  if (error->domain == G_RESOLVER_ERROR) return Kind::network;
  if (error->domain == G_TLS_ERROR) {
    // A failed handshake, for example, counts as network.
    return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? Kind::certificate : Kind::network;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return Kind::network;
      default:
        return Kind::other;
    }
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT)) return Kind::network;
  return Kind::other;
}

}  // namespace noxa::platform

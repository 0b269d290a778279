/*
 * Turns the engine's reports about a window's page into PageFailure values. load_failure drops the
 * errors that only mean the page moved on and sorts the rest by GError domain and code.
 * process_failure sorts by the reason the web process ended. Both copy the address and its
 * explicit port, taken from address_port.
 */
#include "framework/page_failures.h"

#include <gio/gio.h>

#include <string>

#include "framework/page_address.h"

namespace qv::fw {
namespace {

// True for the three errors that a newer load, a policy change or a media hand-over causes, rather
// than the page itself.
bool moved_on(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// The checks run in order and the first match decides: a restricted port, then an address the
// engine cannot show, then connection errors; anything else is a LoadError.
PageFailureKind kind_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT))
    return PageFailureKind::RestrictedPort;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL))
    return PageFailureKind::UnsupportedAddress;
  // The network layer reports what the connection met as GIO and resolver
  // errors; the engine's own transport error means the same.
  if (error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT))
    return PageFailureKind::NetworkError;
  return PageFailureKind::LoadError;
}

}  // namespace

std::optional<PageFailure> load_failure(std::string_view uri, const GError* error) {
  // A null error gives nullopt, the same as a load that moved on.
  if (error == nullptr || moved_on(error)) return std::nullopt;
  return PageFailure{.kind = kind_of(error),
                     .uri = std::string(uri),
                     .port = address_port(uri),
                     .message = error->message != nullptr ? error->message : ""};
}

// Starts as ProcessCrashed, and changes kind and message only for the two reasons below; any other
// reason stays a crash.
PageFailure process_failure(std::string_view uri, WebKitWebProcessTerminationReason reason) {
  PageFailure failure{.kind = PageFailureKind::ProcessCrashed,
                      .uri = std::string(uri),
                      .port = address_port(uri),
                      .message = "the web process crashed"};
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    failure.kind = PageFailureKind::ProcessOutOfMemory;
    failure.message = "the web process exceeded its memory limit";
  } else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    failure.kind = PageFailureKind::ProcessTerminated;
    failure.message = "the web process was terminated on request";
  }
  return failure;
}

}  // namespace qv::fw

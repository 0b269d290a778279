#pragma once
// What the engine's reports about a window's page mean to the application.
// Framework only.
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "framework/events.h"

namespace qv::fw {

// The main frame's load of `uri` failed with `error`. Nullopt for the
// failures that only mean the page moved on: a load cancelled by the next
// one, a load interrupted by a change of policy (a navigation elsewhere, a
// download), the engine handing media over to a new load.
std::optional<PageFailure> load_failure(std::string_view uri, const GError* error);

// The web process that rendered `uri` (the page shown) ended.
PageFailure process_failure(std::string_view uri, WebKitWebProcessTerminationReason reason);

}  // namespace qv::fw

#pragma once
// The web engine's settings for the application's web views.
#include <webkit2/webkit2.h>

namespace qv::fw {

// The engine settings every web view of the application gets (one place, so
// a benchmark can decide them): no developer extras, no hardware acceleration.
void apply_engine_settings(WebKitSettings* settings);

}  // namespace qv::fw

#pragma once
// The compiled-in application context of the Quorvale desktop shell.
#include "framework/app_config.h"

namespace qv {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kAppIdentifier = "com.quorvale.client.desktop";

// Makes the complete context; the asset table is moved in. Called once, on
// the context-creation thread.
fw::AppContext build_app_context(fw::AssetTable assets);

}  // namespace qv

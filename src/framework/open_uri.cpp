#include "framework/open_uri.h"

#include <gio/gio.h>

namespace qv::fw {

void open_with_default_handler(const std::string& uri) {
  // The handler is started, not awaited; a missing handler or a failed start
  // is dropped, as the callers want.
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

}  // namespace qv::fw

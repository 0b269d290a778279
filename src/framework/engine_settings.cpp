#include "framework/engine_settings.h"

namespace qv::fw {

void apply_engine_settings(WebKitSettings* settings) {
  // No inspector and no "Inspect Element": pages get nothing beyond the web
  // platform itself.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Without a GPU, accelerated compositing falls back to GL in software: the
  // loading page's spinner then keeps cores busy and the first paint comes
  // later. Plain software painting is faster and nearly idle here.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace qv::fw

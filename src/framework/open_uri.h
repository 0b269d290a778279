#pragma once
#include <string>

namespace qv::fw {

// Hands the URI to the desktop's default handler (GIO); not awaited, errors
// dropped.
void open_with_default_handler(const std::string& uri);

}  // namespace qv::fw

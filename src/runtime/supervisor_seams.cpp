/*
 * Adapts the status probe to the seams' yes-or-no check.
 */
#include "runtime/supervisor_seams.h"

#include "runtime/status_probe.h"

namespace qv {

bool runtime_answers_status(std::uint16_t port) { return runtime_url_if_status_ok(port).has_value(); }

}  // namespace qv

#pragma once
// What the failure page says about a page the window could not show, in the
// user's words, and the reason word the log records.
#include <string>
#include <string_view>

#include "framework/events.h"

namespace qv {

struct PageFailureTexts {
  std::string title;   // the loading page's status line
  std::string detail;  // its detail line: what happened, and what the user can do
};

PageFailureTexts page_failure_texts(const fw::PageFailure& failure);

// "restricted_port", "unsupported_address", "network_error", "load_error",
// "process_crashed", "process_out_of_memory" or "process_terminated".
std::string_view page_failure_reason(fw::PageFailureKind kind);

// Whether the failure is the end of the web process, rather than of a load.
bool is_process_failure(fw::PageFailureKind kind);

}  // namespace qv

/*
 * Flushes C streams first, because _Exit itself skips the stdio buffers.
 */
#include "sys/process_end.h"

#include <cstdio>
#include <cstdlib>

namespace qv::sys {

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace qv::sys

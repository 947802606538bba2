#include "metrics/build_info.h"

// Set by the build (src/metrics/CMakeLists.txt) for this file only, so that a new commit
// recompiles nothing else.
#ifndef DAVSITE_VERSION
#define DAVSITE_VERSION "0.0.0"
#endif
#ifndef DAVSITE_COMMIT
#define DAVSITE_COMMIT "unknown"
#endif

namespace davsite::metrics {

std::string_view Version() { return DAVSITE_VERSION; }
std::string_view Commit() { return DAVSITE_COMMIT; }

}  // namespace davsite::metrics

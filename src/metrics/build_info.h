// The version of this build: the project version and the commit it was configured from
// (`git describe`, "unknown" outside a checkout), fixed when the build is configured.
#pragma once

#include <string_view>

namespace davsite::metrics {

// Returns the project version, e.g. "0.9.0".
std::string_view Version();
// Returns the commit, e.g. "v0.9.0-12-gabc1234-dirty" or "abc1234".
std::string_view Commit();

}  // namespace davsite::metrics

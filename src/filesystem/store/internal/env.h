// The environment as the content store's start-up reads it (store-internal).
//
// Thread-safety: reads the environment; safe while nothing changes it.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_STORE
#error "internal to davsite_filesystem_store: include it from the module's own sources only"
#endif

#include <cstdlib>
#include <string>

namespace davsite::filesystem {

// Returns the value of the environment variable name, or fallback when it is unset or empty.
inline std::string EnvOr(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace davsite::filesystem

// The refresh lock: several instances on one Valkey run the refresh cycle once per period
// among them.
//
// Each instance's timer fires once per period. Before its cycle an instance takes the lock:
// SET kRefreshLockKey <token> NX PX <lease>, with a token drawn at random for that cycle and a
// lease of nine tenths of the period. The instance that gets it runs the cycle; the others
// skip theirs, and since the lease outlasts the cycle the instances whose timers fire later
// in the same period skip too. The lease ends before the holder's next firing, so a holder
// that died (or stopped) leaves the next period's cycle to whichever instance fires first.
// A holder whose cycle could not walk anything (Valkey failing) releases the lock early with
// a compare-and-delete script, so that another instance may try at its next firing; the
// token makes sure it deletes only its own lock.
//
// Thread-safety: the functions may be called from any thread.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <chrono>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "valkey/client.h"

namespace davsite::filesystem {

// The lease taken for a cycle of the given period: nine tenths of it (at least 1 ms).
std::chrono::milliseconds RefreshLease(std::chrono::nanoseconds period);

// Takes the lock for lease. Returns the token when taken, std::nullopt when another instance
// holds it, or the error of Valkey.
platform::Result<std::optional<std::string>> TakeRefreshLock(valkey::Client& cache, std::chrono::milliseconds lease);

// Deletes the lock when it still holds token; returns whether it did, or the error of Valkey.
platform::Result<bool> ReleaseRefreshLock(valkey::Client& cache, const std::string& token);

}  // namespace davsite::filesystem

// What a Valkey client counts about itself, read by whoever reports it (the metrics
// listener). Thread-safety: as platform/stats.h.
#pragma once

#include "platform/stats.h"

namespace davsite::valkey {

struct ClientStats {
  // Commands that failed (no connection, a transport or server error, a timeout).
  platform::Counter failures;
  // Dials that failed (refused, timed out, no PING answer).
  platform::Counter dial_failures;
  // Successful dials that ended a run of failures: the server is back.
  platform::Counter reconnects;
};

}  // namespace davsite::valkey

// The process's own figures, as Prometheus names them (process_*), read from /proc/self.
//
// Thread-safety: ReadProcess may be called from many threads at once.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_METRICS
#error "internal to davsite_metrics: include it from the module's own sources only"
#endif

#include "platform/errors.h"

namespace davsite::metrics {

struct ProcessFigures {
  double cpu_seconds = 0;      // user and system time used so far
  double resident_bytes = 0;   // resident set size
  double virtual_bytes = 0;    // size of the address space
  double open_fds = 0;         // file descriptors open now
  double max_fds = 0;          // the soft limit on open file descriptors
  double start_time_unix = 0;  // when the process started, in seconds since the Unix epoch
};

// Reads the figures; fails when /proc cannot be read.
platform::Result<ProcessFigures> ReadProcess();

}  // namespace davsite::metrics

// What a WebDAV client counts about its requests, read by whoever reports it (the metrics
// listener). Thread-safety: as platform/stats.h.
#pragma once

#include <array>
#include <string_view>

#include "platform/stats.h"

namespace davsite::filesystem {

struct WebDavStats {
  // The methods counted apart; kOther takes OPTIONS (the connection check) and the rest.
  enum Method { kGet, kPropfind, kOther, kMethods };
  static constexpr std::array<std::string_view, kMethods> kMethodNames{"GET", "PROPFIND", "other"};
  static Method MethodOf(std::string_view method) {
    return method == "GET" ? kGet : method == "PROPFIND" ? kPropfind : kOther;
  }

  // Requests sent, by method.
  std::array<platform::Counter, kMethods> requests;
  // Requests whose transfer failed or that the server answered with a 5xx status.
  std::array<platform::Counter, kMethods> failures;
  // Time of each request, answer included.
  platform::LatencyHistogram latency;
};

}  // namespace davsite::filesystem

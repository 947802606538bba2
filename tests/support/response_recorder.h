// ResponseRecorder: a ResponseWriter that keeps the answer in memory for tests, benchmarks and
// fuzz targets to inspect.
// Every body piece, WriteShared ones included, is copied into `body`. (The server's own
// writer, which keeps a shared body by reference, is BufferedResponse.)
//
// Thread-safety: one request, one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "http/handler.h"

namespace davsite::platform::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Header& Headers() override { return header; }
  void WriteHeader(int s) override {
    if (status != 0) return;
    status = s;
    sent = header;
  }
  Status Write(std::string_view data) override {
    if (status == 0) WriteHeader(200);
    // Pages arrive in small pieces; growing from a page-sized start saves most copies.
    if (body.empty()) body.reserve(std::max(kInitialBody, data.size()));
    body.append(data);
    return Ok();
  }
  // The status as sent (200 when the handler wrote nothing).
  int Code() const { return status == 0 ? 200 : status; }
  // The headers as they were when the status went out.
  const Header& Sent() const { return status == 0 ? header : sent; }
  Header& Sent() { return status == 0 ? header : sent; }

  static constexpr std::size_t kInitialBody = 64 * 1024;
  Header header;
  Header sent;
  int status = 0;
  std::string body;
};

}  // namespace davsite::platform::http

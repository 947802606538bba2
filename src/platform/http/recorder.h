// ResponseRecorder: a ResponseWriter that keeps the answer in memory, for tests and for
// handlers that need to inspect an answer before sending it.
//
// Thread-safety: one request, one thread.
#pragma once

#include <string>

#include "platform/http/handler.h"

namespace davsite::platform::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Header& Headers() override { return header; }
  void WriteHeader(int s) override {
    if (status != 0) return;
    status = s;
    sent = header;
  }
  error Write(std::string_view data) override {
    if (status == 0) WriteHeader(200);
    body.append(data);
    return nullptr;
  }
  // The status as sent (200 when the handler wrote nothing).
  int Code() const { return status == 0 ? 200 : status; }
  // The headers as they were when the status went out.
  const Header& Sent() const { return status == 0 ? header : sent; }

  Header header;
  Header sent;
  int status = 0;
  std::string body;
};

}  // namespace davsite::platform::http

// A small raw HTTP/1.1 client for tests against a real server on 127.0.0.1: it sends the
// bytes it is given, so malformed and hostile requests can be sent as they stand.
//
// Thread-safety: the functions keep no state; call them from any thread.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace davsite::testsupport {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed_without_answer = false;
  // The client's timeout ran out before the answer was complete or the server closed.
  bool timed_out = false;
  // Returns the first value of a header (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// Sends raw bytes to 127.0.0.1:port and reads one answer (by Content-Length, else to EOF).
// With head, the answer has no body whatever its headers say.
Response Raw(int port, const std::string& request, bool head = false,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Sends "METHOD target" with the given extra header lines and Connection: close.
Response Request(int port, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers = {});

// Returns the value of the sample whose series (name and labels) is given in the text a
// metrics listener answers, or -1 when it holds no such series.
double MetricSample(const std::string& text, const std::string& series);

}  // namespace davsite::testsupport

// libFuzzer target: request paths through cleaning and the router.
//
// Input: a method selector byte, the raw path, "?" and the raw query. The raw path is
// percent-decoded as the server does before routing. Checks: cleaning is idempotent and
// gives a rooted path free of empty, "." and ".." segments; a path that is not clean is
// answered 301 to its cleaned form; a routed request reaches its handler with the clean
// path and non-empty wildcard values without "/"; every Location is printable ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../common/fuzz_support.h"
#include "http/handler.h"
#include "http/mux.h"
#include "platform/url.h"
#include "support/response_recorder.h"

namespace http = davsite::platform::http;
namespace url = davsite::platform::url;

namespace {

bool HasBadSegment(std::string_view p) {
  // p is rooted; a trailing "/" is allowed.
  std::string_view rest = p.substr(1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (seg == "." || seg == "..") return true;
    if (seg.empty()) return true;  // "//" inside the path
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

const http::ServeMux& Mux() {
  static const http::ServeMux* mux = [] {
    auto* m = new http::ServeMux();
    auto record = [](std::string_view name) {
      return [name](http::ResponseWriter& w, http::Request& r) {
        FUZZ_CHECK(url::CleanRequestPath(r.path) == r.path);
        for (const auto& [key, value] : r.path_values) {
          FUZZ_CHECK(!value.empty());
          FUZZ_CHECK(value.find('/') == std::string::npos);
        }
        w.Headers().Set("X-Route", name);
        w.WriteHeader(200);
      };
    };
    m->Handle("GET /static/", record("static"));
    m->Handle("GET /images/{uid}", record("image"));
    m->Handle("GET /{$}", record("root"));
    m->Handle("GET /{lang}/", record("lang"));
    m->Handle("GET /{lang}/{page}", record("page"));
    m->Handle("POST /api/{name}/edit", record("api"));
    m->Handle("/health", record("health"));
    return m;
  }();
  return *mux;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::CheckLogLines();
  fuzzsupport::Parts in(data, size);
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "PROPFIND"};
  const std::string_view method = kMethods[in.Byte() % std::size(kMethods)];
  const std::string_view raw_path = in.Until('?');
  const std::string_view raw_query = in.Rest();

  const std::string once = url::Clean(raw_path);
  FUZZ_CHECK(url::Clean(once) == once);
  FUZZ_CHECK(!once.empty());
  const std::string cleaned = url::CleanRequestPath(raw_path);
  FUZZ_CHECK(cleaned.starts_with('/'));
  FUZZ_CHECK(url::CleanRequestPath(cleaned) == cleaned);
  FUZZ_CHECK(cleaned == "/" || !HasBadSegment(cleaned));

  auto decoded = url::PathUnescape(raw_path);
  if (!decoded) return 0;  // the server answers 400 before routing
  http::Request r;
  r.method = std::string(method);
  r.raw_path = std::string(raw_path);
  r.path = *decoded;
  r.raw_query = std::string(raw_query);
  r.target = r.raw_path + (raw_query.empty() ? "" : "?" + r.raw_query);
  http::ResponseRecorder w;
  Mux().ServeHTTP(w, r);
  const std::string location(w.Sent().Get("Location"));
  FUZZ_CHECK(fuzzsupport::PrintableASCII(location));
  if (url::CleanRequestPath(*decoded) != *decoded) {
    FUZZ_CHECK(w.Code() == 301);
    // The redirect names the cleaned path, escaped, with the query kept.
    const std::string_view loc_path = std::string_view(location).substr(0, location.find('?'));
    auto back = url::PathUnescape(loc_path);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(url::CleanRequestPath(*back) == *back);
  } else {
    FUZZ_CHECK(w.Code() == 200 || w.Code() == 404);
  }

  // A relative redirect target from the request resolves to a clean, printable Location.
  http::ResponseRecorder w2;
  http::Redirect(w2, r, *decoded, 302);
  FUZZ_CHECK(fuzzsupport::PrintableASCII(w2.Sent().Get("Location")));
  return 0;
}

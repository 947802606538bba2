// libFuzzer target: the language middleware with any Accept-Language value and path.
//
// Input: the header value, a line feed, then the request path (cleaned, as the router in
// front of the middleware leaves it). Checks: the detected
// language is always a supported one; a path with a language prefix reaches the next
// handler without it; any other path is redirected (302) under the detected language, with
// a printable Location.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../common/fuzz_support.h"
#include "components/translate/translate.h"
#include "http/handler.h"
#include "internal/translate.h"
#include "platform/url.h"
#include "support/response_recorder.h"

namespace http = davsite::platform::http;
namespace translate = davsite::translate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::CheckLogLines();
  static const auto svc = translate::New();
  fuzzsupport::Parts in(data, size);
  const std::string_view accept = in.Until('\n');
  // The router in front of the middleware has redirected paths that are not clean.
  const std::string path = davsite::platform::url::CleanRequestPath(in.Rest());

  const std::string lang = translate::detectLanguage(*svc, accept);
  FUZZ_CHECK(svc->Supports(lang));

  bool reached = false;
  std::string seen_path, seen_lang;
  const http::Handler h = svc->Middleware([&](http::ResponseWriter& w, http::Request& r) {
    reached = true;
    seen_path = r.path;
    seen_lang = translate::Language(r.ctx);
    w.WriteHeader(200);
  });
  http::Request r;
  r.method = "GET";
  r.path = path;
  r.raw_path = path;
  r.header.Set("Accept-Language", accept);
  http::ResponseRecorder w;
  h(w, r);
  if (reached) {
    FUZZ_CHECK(svc->Supports(seen_lang));
    FUZZ_CHECK(seen_path.starts_with('/'));
    // The prefix came off the front and the rest of the path is what the handler sees.
    FUZZ_CHECK(path.starts_with("/" + seen_lang));
    FUZZ_CHECK(seen_path == "/" || path.substr(1 + seen_lang.size()).starts_with(seen_path));
  } else {
    FUZZ_CHECK(w.Code() == 302);
    const std::string_view location = w.Sent().Get("Location");
    FUZZ_CHECK(fuzzsupport::PrintableASCII(location));
    FUZZ_CHECK(location.starts_with("/" + lang));
  }
  return 0;
}

/*
 * Turns content paths into HTTP requests, runs them over pooled libcurl handles, and turns the
 * answers into file bodies, listings or errors. Impl::perform does one blocking exchange and
 * reports status and transfer failure separately; its callers weigh the two to pick the error.
 * ReadDir and Stat go through multistatus, whose parsed property sets toFile maps to a File, while
 * Read and Connect use perform directly. Threads share the idle handles and the counters; the
 * options are written once, in the constructor, before any request runs.
 */
#include "filesystem/webdav/webdav.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "filesystem/webdav/multistatus.h"
#include "platform/deadline.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace davsite::filesystem {
namespace {

// A literal lives for the whole program, so a Request can hold a view of it without owning a copy.
constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop>"
    "<d:displayname/><d:resourcetype/><d:getcontentlength/>"
    "<d:getcontenttype/><d:getetag/><d:getlastmodified/>"
    "</d:prop></d:propfind>";

// The body is only a view and libcurl does not copy it either, so its bytes must outlive the call
// to perform.
struct Request {
  const char* method;
  std::string url;
  std::vector<std::string> headers;
  std::string_view body;
  std::size_t max_body;              // 0: unbounded
  std::chrono::milliseconds cap{0};  // bound on the whole exchange; 0: request_timeout
};

// Both fields can be set at once: a transfer that breaks after the status line has a status and a
// transport error. A status of 0 means that no HTTP answer arrived.
struct Response {
  long status = 0;
  std::string body;
  // Set when the transfer failed; status is then what the server had answered, if anything.
  platform::error transport;
};

// The write state of one transfer. The overflow flag is what tells a body over the cap from other
// write failures, as libcurl reports them with the same code.
struct Sink {
  std::string* out;
  std::size_t cap;
  bool overflow = false;
};

// Returning less than it was given makes libcurl abort the transfer. With a cap of 10 and 8 bytes
// held, a chunk of 2 is appended, but a chunk of 3 would make 11 and is refused whole.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->cap != 0 && sink->out->size() + n > sink->cap) {
    sink->overflow = true;
    return 0;
  }
  sink->out->append(data, n);
  return n;
}

// Global set-up has to come before the first handle is created. The once-flag lets several clients
// be constructed, even at the same time, with a single initialisation.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A missing or unreadable length counts as 0 rather than failing the whole listing.
int64_t parseSize(const std::optional<std::string>& text) { return text ? platform::ParseInt64(*text).value_or(0) : 0; }

// Leaves name and path unset, because ReadDir and Stat derive them differently. A folder's size is
// 0 whatever the server reports, and a missing or unreadable date leaves the epoch.
File toFile(const PropSet& p) {
  File f;
  f.isDir = p.collection;
  f.size = f.isDir ? 0 : parseSize(p.getcontentlength);
  f.modTime = Time::Epoch();
  if (p.getlastmodified) {
    if (auto t = platform::ParseRFC1123(*p.getlastmodified)) f.modTime = *t;
  }
  f.contentType = p.getcontenttype.value_or("");
  f.mode = f.isDir ? kModeFolder : kModeFile;
  return f;
}

}  // namespace

struct WebDavClient::Impl {
  WebDavOptions opts;
  // Guards handles alone; stats is updated without it.
  std::mutex mu;
  std::vector<CURL*> handles;  // idle handles, each with its own live connections
  WebDavStats stats;

  // Frees idle handles only. One lent to a running perform is not in the list, so no call may be
  // in progress when the client is destroyed.
  ~Impl() {
    for (CURL* h : handles) curl_easy_cleanup(h);
  }

  // Takes the handle released last, or creates one outside the lock when none is idle. The result
  // is null when libcurl cannot create it.
  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!handles.empty()) {
        CURL* h = handles.back();
        handles.pop_back();
        // Without the reset a GET would inherit the method override of an earlier PROPFIND on the
        // same handle.
        curl_easy_reset(h);  // keeps the connection cache
        return h;
      }
    }
    return curl_easy_init();
  }

  // Handles come back after failed transfers too, and the list never shrinks: it grows to the
  // largest number of requests that ran at once.
  void release(CURL* h) {
    std::lock_guard lock(mu);
    handles.push_back(h);
  }

  // A 404 adds to requests but not to failures. The time is observed in either case.
  void countRequest(std::string_view method, bool failed, std::chrono::nanoseconds took) {
    const auto m = WebDavStats::MethodOf(method);
    stats.requests[m].Add();
    if (failed) stats.failures[m].Add();
    stats.latency.Observe(took);
  }

  // Runs one request to its end on the calling thread. With a cap of 20 s and 3 s left before the
  // thread's deadline, total is 3 s, and a connect timeout of 5 s shrinks to 3 s as well. The
  // early returns below send nothing and are not counted.
  Response perform(const Request& req) {
    Response resp;
    const std::chrono::milliseconds cap = req.cap.count() > 0 ? req.cap : opts.request_timeout;
    const std::chrono::milliseconds total = platform::TimeLeft(cap);
    // Zero must not reach CURLOPT_TIMEOUT_MS, where libcurl takes it as no limit at all.
    if (total.count() <= 0) {
      resp.transport = std::make_shared<platform::ErrorValue>(
          fmt::format("{} \"{}\": {}", req.method, platform::url::Redact(req.url),
                      platform::Text(platform::ErrDeadlineExceeded)),
          platform::ErrDeadlineExceeded);
      return resp;
    }
    CURL* h = acquire();
    if (!h) {
      resp.transport = std::make_shared<TransportError>("curl: cannot create a handle", false, false);
      return resp;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink{&resp.body, req.max_body};
    curl_slist* headers = nullptr;
    for (const auto& line : req.headers) headers = curl_slist_append(headers, line.c_str());
    // A name with nothing after the colon removes the header libcurl may add by itself, and with
    // it the wait for an interim 100 answer before a body is sent.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which does not work with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(opts.connect_timeout, total).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (opts.stall_timeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout.count()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, opts.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, opts.password.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (std::string_view(req.method) == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      // Replaces only the method word. Setting a body below makes libcurl send it as it would a
      // POST; the size is given explicitly because a string_view need not end in a null byte.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method);
      if (!req.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
    }

    const auto started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(h);
    // Read even after a failure, so that callers can tell a body that broke off from a server that
    // never answered.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    countRequest(req.method, rc != CURLE_OK || resp.status >= 500, std::chrono::steady_clock::now() - started);
    if (rc != CURLE_OK) {
      std::string msg = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
      if (sink.overflow) msg = fmt::format("answer exceeds {} bytes", req.max_body);
      // The last argument below is true only if the thread's deadline had shortened the time: a
      // timeout with total 3000 and cap 20000 sets it, one with both at 20000 does not.
      const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      resp.transport = std::make_shared<TransportError>(
          fmt::format("{} \"{}\": {}", req.method, platform::url::Redact(req.url), msg), timed_out,
          timed_out && total < cap);
    }
    // The list and errbuf end with this call, so the handle must let go of both before it is
    // released; from then on another thread may be using it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    release(h);
    return resp;
  }

  Request propfind(std::string url, std::string_view depth) const {
    // The semicolon in "Accept-Encoding;" makes libcurl send the header with an empty value, which
    // asks for an uncoded body that can be parsed as received.
    return Request{"PROPFIND",
                   std::move(url),
                   {std::string("Depth: ").append(depth), "Content-Type: application/xml;charset=UTF-8",
                    "Accept: application/xml,text/xml", "Accept-Charset: utf-8", "Accept-Encoding;"},
                   kPropfindBody,
                   opts.max_propfind_bytes};
  }

  // Sends PROPFIND with depth to url and parses the multistatus answer. Errors name path;
  // a transport failure or a status other than 207 is op "PROPFIND", an unreadable body
  // is parse_op.
  platform::Result<std::vector<DavResponse>> multistatus(std::string url, std::string_view depth,
                                                         const std::string& path, const char* parse_op) {
    Response resp = perform(propfind(std::move(url), depth));
    if (resp.status == 0) return std::unexpected(NewSourceError("PROPFIND", path, resp.transport));
    if (resp.status != 207) {
      return std::unexpected(NewSourceError("PROPFIND", path, NewHttpStatusError(static_cast<int>(resp.status))));
    }
    // A 207 can still come with a body that broke off or passed the cap; it must not reach the
    // parser.
    if (resp.transport) return std::unexpected(NewSourceError("PROPFIND", path, resp.transport));
    auto responses = ParseMultistatus(resp.body);
    if (!responses) return std::unexpected(NewSourceError(parse_op, path, responses.error()));
    return responses;
  }
};

WebDavClient::WebDavClient(WebDavOptions opts) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->opts = std::move(opts);
}

// Defined here because destroying the unique_ptr needs the complete Impl.
WebDavClient::~WebDavClient() = default;

const WebDavStats& WebDavClient::Stats() const { return impl_->stats; }

std::string WebDavClient::URLFor(std::string_view path) const {
  return platform::url::EscapeURLPath(platform::url::Join(impl_->opts.base_url, path));
}

// Any status decides the result, even if the transfer failed afterwards; base serves only the
// error text.
platform::error WebDavClient::Connect() {
  std::string base = platform::url::Redact(impl_->opts.base_url);
  if (base.empty() || base.back() != '/') base += '/';
  Response resp = impl_->perform(Request{"OPTIONS", URLFor("/"), {"Depth: 0"}, {}, 1 << 20, impl_->opts.check_timeout});
  if (resp.transport && resp.status == 0) return resp.transport;
  if (resp.status < 200 || resp.status > 299) {
    return NewSourceError("Connect", base, NewHttpStatusError(static_cast<int>(resp.status)));
  }
  return nullptr;
}

// The body has no size cap, and only 200 counts as success: a 204 is returned as an error.
platform::Result<std::string> WebDavClient::Read(std::string_view path) {
  Response resp = impl_->perform(Request{"GET", URLFor(path), {}, {}, 0});
  const std::string p(path);
  if (resp.status == 0) return std::unexpected(NewSourceError("ReadStream", p, resp.transport));
  if (resp.status != 200) {
    return std::unexpected(NewSourceError("ReadStream", p, NewHttpStatusError(static_cast<int>(resp.status))));
  }
  // The status line arrived but the body did not: that failure is returned as it is.
  if (resp.transport) return std::unexpected(resp.transport);
  return std::move(resp.body);
}

platform::Result<InfoList> WebDavClient::ReadDir(std::string_view path) {
  std::string folder(path);
  // "docs" becomes "/docs/", and an empty path becomes a single "/".
  if (folder.empty() || folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';

  auto responses = impl_->multistatus(URLFor(folder), "1", folder, "ReadDir");
  if (!responses) return std::unexpected(responses.error());

  const auto& rs = *responses;
  // The first response has to describe the folder itself; otherwise the path is reported as 405.
  // The check for empty also keeps size() - 1 below from wrapping around.
  if (rs.empty() || !rs.front().props || !rs.front().props->collection) {
    return std::unexpected(NewSourceError("ReadDir", folder, NewHttpStatusError(405)));
  }
  InfoList entries;
  entries.reserve(rs.size() - 1);
  for (size_t i = 1; i < rs.size(); ++i) {
    if (!rs[i].props) continue;
    auto f = std::make_shared<File>(toFile(*rs[i].props));
    // The name comes from the address, since a display name may differ from it: an href ending in
    // "/My%20Page.md" gives "My Page.md". The display name is used only if the href cannot be
    // decoded.
    if (auto decoded = platform::url::PathUnescape(rs[i].href)) {
      f->name = platform::url::BaseName(*decoded);
    } else {
      f->name = rs[i].props->displayname.value_or("");
    }
    f->path = folder + f->name + (f->isDir ? "/" : "");
    entries.push_back(std::move(f));
  }
  return entries;
}

// Uses the first response that has properties. Unlike ReadDir it prefers the display name, so the
// two can name one file differently.
StatResult WebDavClient::Stat(std::string_view path) {
  const std::string p(path);
  auto responses = impl_->multistatus(URLFor(path), "0", p, "Stat");
  if (!responses) return {nullptr, responses.error()};

  for (const auto& r : *responses) {
    if (!r.props) continue;
    auto f = std::make_shared<File>(toFile(*r.props));
    // Servers that report no display name (Apache) are named by the href instead.
    if (r.props->displayname && !r.props->displayname->empty()) {
      f->name = *r.props->displayname;
    } else if (auto decoded = platform::url::PathUnescape(r.href)) {
      f->name = platform::url::BaseName(*decoded);
    }
    f->path = p;
    if (f->isDir && (f->path.empty() || f->path.back() != '/')) f->path += '/';
    return {std::move(f), nullptr};
  }
  // An answer without a usable property set describes nothing: report it as missing.
  return {nullptr, NewSourceError("Stat", p, NewHttpStatusError(404))};
}

}  // namespace davsite::filesystem

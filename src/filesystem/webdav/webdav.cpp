#include "filesystem/webdav/webdav.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "http/mime.h"
#include "internal/dates.h"
#include "internal/multistatus.h"
#include "platform/deadline.h"
#include "platform/log.h"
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

struct Request {
  const char* method;
  std::string url;
  std::vector<std::string> headers;
  std::string_view body;
  std::size_t max_body;              // 0: unbounded
  std::chrono::milliseconds cap{0};  // bound on the whole exchange; 0: request_timeout
  bool report_refusal = true;        // a 401 or 403 is logged (not for the start-up check)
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

// The metadata of a property set. A file whose server names no type is typed by its name's
// extension, as the static files are: without a type no image of such a server is one. A
// date that cannot be read is the zero time, which the cache and the image service take as
// unknown (read again, never taken as the same version).
File toFile(const PropSet& p, std::string_view name_for_type) {
  File f;
  f.isDir = p.collection;
  f.size = f.isDir ? 0 : parseSize(p.getcontentlength);
  f.modTime = Time{};
  if (p.getlastmodified) {
    if (auto t = ParseDavDate(*p.getlastmodified)) f.modTime = *t;
  }
  f.contentType = p.getcontenttype.value_or("");
  if (f.contentType.empty() && !f.isDir) f.contentType = platform::http::TypeByExtension(name_for_type);
  f.mode = f.isDir ? kModeFolder : kModeFile;
  return f;
}

// The path of an href or URL as the server means it: decoded once, cleaned, without a
// trailing "/".
std::string hrefPath(std::string_view href) {
  return platform::url::Clean(platform::url::DecodeSegments(platform::url::PathOf(href)));
}

// The name of a listed entry: the last segment of its decoded href, or its display name when
// the href is empty or no valid escape text. Names that cannot be an entry of the folder
// ("", ".", "..", one with "/") give "".
std::string entryName(const DavResponse& r) {
  std::optional<std::string> name;
  if (!r.href.empty()) {
    if (auto decoded = platform::url::PathUnescape(platform::url::PathOf(r.href))) {
      name = platform::url::BaseName(*decoded);
    }
  }
  if (!name && r.props) name = r.props->displayname;
  if (!name || *name == "." || *name == ".." || name->find('/') != std::string::npos) return "";
  return std::move(*name);
}

// Returns the index of the folder's own entry among a listing's responses. It is the one
// whose href names the folder: servers put it anywhere and write it with or without a
// trailing "/", as a path or a full URL. A server that leaves hrefs empty (for names it
// cannot write) is matched by a collection with the folder's name; without either (a
// server behind a proxy that rewrites paths) the first response stands for the folder.
std::size_t ownEntry(const std::vector<DavResponse>& rs, const std::string& self, std::string_view name) {
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (!rs[i].href.empty() && hrefPath(rs[i].href) == self) return i;
  }
  for (std::size_t i = 0; i < rs.size(); ++i) {
    const auto& p = rs[i].props;
    if (rs[i].href.empty() && p && p->collection && p->displayname == name) return i;
  }
  return 0;
}

}  // namespace

// The paths whose unreadable date was logged are remembered up to this many (then forgotten
// all at once, so the memory stays bounded).
constexpr std::size_t kDatePathsKept = 4096;

struct WebDavClient::Impl {
  WebDavOptions opts;
  // Guards handles alone; stats is updated without it.
  std::mutex mu;
  std::vector<CURL*> handles;  // idle handles, each with its own live connections
  WebDavStats stats;

  std::mutex refusal_mu;
  std::optional<std::chrono::steady_clock::time_point> last_refusal_record;  // guarded by refusal_mu
  std::int64_t refusals_suppressed = 0;                                      // guarded by refusal_mu

  std::mutex dates_mu;
  std::unordered_set<std::string> undated_paths;  // guarded by dates_mu

  // Logs that the server answered 401 or 403 to target: once, then at most once per
  // refusal_record_every with the number of refusals not logged since. The base URL and the
  // target are named without user information. A 403 may also be a server's answer to a
  // listing of a file; the target tells.
  void noteRefusal(long status, const std::string& target) {
    const auto now = std::chrono::steady_clock::now();
    std::int64_t suppressed = 0;
    {
      std::lock_guard lock(refusal_mu);
      if (last_refusal_record && now - *last_refusal_record < opts.refusal_record_every) {
        ++refusals_suppressed;
        return;
      }
      last_refusal_record = now;
      suppressed = std::exchange(refusals_suppressed, 0);
    }
    platform::log::Error("webdav refused access", {{"status", static_cast<std::int64_t>(status)},
                                                   {"url", platform::url::Redact(opts.base_url)},
                                                   {"target", platform::url::Redact(target)},
                                                   {"suppressed", suppressed}});
  }

  // Logs, once per path, that the entry's modification date could not be read.
  void noteUnreadableDate(const std::string& path, std::string_view text) {
    {
      std::lock_guard lock(dates_mu);
      if (undated_paths.size() >= kDatePathsKept) undated_paths.clear();
      if (!undated_paths.insert(path).second) return;
    }
    platform::log::Debug("unreadable modification date", {{"path", path}, {"date", text}});
  }

  // The metadata of a property set for path, typed by name when the server gives no type.
  std::shared_ptr<File> fileOf(const PropSet& p, std::string_view name_for_type, const std::string& path) {
    auto f = std::make_shared<File>(toFile(p, name_for_type));
    if (f->modTime.IsZero()) noteUnreadableDate(path, p.getlastmodified.value_or(""));
    return f;
  }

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

  Response perform(const Request& req) {
    Response resp;
    const std::chrono::milliseconds cap = req.cap.count() > 0 ? req.cap : opts.request_timeout;
    const std::chrono::milliseconds total = platform::TimeLeft(cap);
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
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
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
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method);
      if (!req.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      }
    }

    const auto started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    countRequest(req.method, rc != CURLE_OK || resp.status >= 500, std::chrono::steady_clock::now() - started);
    if (req.report_refusal && (resp.status == 401 || resp.status == 403)) noteRefusal(resp.status, req.url);
    if (rc != CURLE_OK) {
      std::string msg = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
      if (sink.overflow) msg = fmt::format("answer exceeds {} bytes", req.max_body);
      const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      resp.transport = std::make_shared<TransportError>(
          fmt::format("{} \"{}\": {}", req.method, platform::url::Redact(req.url), msg), timed_out,
          timed_out && total < cap);
    }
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
  return platform::url::JoinEscaped(impl_->opts.base_url, path);
}

platform::Status WebDavClient::Connect() {
  std::string base = platform::url::Redact(impl_->opts.base_url);
  if (base.empty() || base.back() != '/') base += '/';
  // A PROPFIND, unlike OPTIONS, is answered only with valid credentials by every server.
  Request check = impl_->propfind(URLFor("/"), "0");
  check.max_body = 1 << 20;
  check.cap = impl_->opts.check_timeout;
  check.report_refusal = false;
  Response resp = impl_->perform(check);
  if (resp.transport && resp.status == 0) return platform::Fail(resp.transport);
  if (resp.status < 200 || resp.status > 299) {
    return platform::Fail(NewSourceError("Connect", base, NewHttpStatusError(static_cast<int>(resp.status))));
  }
  return platform::Ok();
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
  if (folder.empty() || folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';

  auto responses = impl_->multistatus(URLFor(folder), "1", folder, "ReadDir");
  if (!responses) return std::unexpected(responses.error());

  const auto& rs = *responses;
  const std::size_t own = ownEntry(rs, hrefPath(URLFor(folder)), platform::url::BaseName(folder));
  if (rs.empty() || !rs[own].props || !rs[own].props->collection) {
    return std::unexpected(NewSourceError("ReadDir", folder, NewHttpStatusError(405)));
  }
  InfoList entries;
  entries.reserve(rs.size() - 1);
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (i == own || !rs[i].props) continue;
    std::string name = entryName(rs[i]);
    if (name.empty()) {
      platform::log::Debug("webdav entry without a name skipped", {{"path", folder}, {"href", rs[i].href}});
      continue;
    }
    const std::string entry_path = folder + name + (rs[i].props->collection ? "/" : "");
    auto f = impl_->fileOf(*rs[i].props, name, entry_path);
    f->name = std::move(name);
    f->path = entry_path;
    entries.push_back(std::move(f));
  }
  return entries;
}

StatResult WebDavClient::Stat(std::string_view path) {
  const std::string p(path);
  auto responses = impl_->multistatus(URLFor(path), "0", p, "Stat");
  if (!responses) return {nullptr, responses.error()};

  for (const auto& r : *responses) {
    if (!r.props) continue;
    std::string described = p;
    if (r.props->collection && (described.empty() || described.back() != '/')) described += '/';
    auto f = impl_->fileOf(*r.props, platform::url::BaseName(p), described);
    // Servers that report no display name (Apache) are named by the href instead.
    if (r.props->displayname && !r.props->displayname->empty()) {
      f->name = *r.props->displayname;
    } else if (auto decoded = platform::url::PathUnescape(platform::url::PathOf(r.href))) {
      f->name = platform::url::BaseName(*decoded);
    }
    f->path = std::move(described);
    return {std::move(f), nullptr};
  }
  // An answer without a usable property set describes nothing: report it as missing.
  return {nullptr, NewSourceError("Stat", p, NewHttpStatusError(404))};
}

}  // namespace davsite::filesystem

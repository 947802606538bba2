// WebDavClient: the content file system over a WebDAV server.
//
// Read is a GET; ReadDir a PROPFIND with Depth 1 on the folder (normalised to a leading and
// a trailing "/"); Stat a PROPFIND with Depth 0 on the path as passed. Each request goes to
// the base URL joined with the path, percent-encoded segment by segment, and authenticates
// with basic authentication. TLS certificates are always verified. Connections are kept
// and reused between requests.
//
// Every request is bounded three ways: opening the connection (connect_timeout), the whole
// exchange (request_timeout, below the server's 30 s request deadline so that a hung source
// leaves time to answer), and progress (an answer that stalls for stall_timeout fails even
// when the overall bound is far). Both bounds shrink to the time left before the calling
// thread's request deadline (platform/deadline.h); a call whose deadline has already passed
// fails at once with a cause that is platform::ErrDeadlineExceeded, without a request.
//
// The base URL is taken as written: percent-encoded or not, each of its segments is decoded
// once and encoded once. Listings find the folder's own entry by its href (decoded, with or
// without a trailing "/", a path or a full URL), wherever it stands; an entry with an empty
// href is named by its display name or skipped (a debug record). A file without a content
// type is typed by its extension; a modification date that cannot be read (RFC 1123, RFC
// 850, asctime and ISO 8601 forms are read) is the zero time, logged once per path at debug.
//
// Failures are SourceErrors (see errors.h); a failed transfer's cause is a TransportError.
// No error text carries the user information of the base URL ("user:password@"). Nothing
// is retried or cached here; see guard.h for what protects callers from a failing source.
// A 401 or 403 answer logs the error record "webdav refused access" with the status, the base
// URL and the request's URL, at most once a minute (refusal_record_every) with the number of
// refusals not logged since.
//
// Thread-safety: a WebDavClient is safe for concurrent use by any number of threads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "filesystem/fs.h"
#include "filesystem/webdav/stats.h"
#include "platform/errors.h"

namespace davsite::filesystem {

struct WebDavOptions {
  // Base URL of the content folder, e.g. "https://host/remote.php/dav/files/test/website".
  std::string base_url;
  std::string user = "test";
  std::string password;
  // Bound on opening a connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout{5000};
  // Bound on a whole request, answer included.
  std::chrono::milliseconds request_timeout{20000};
  // Bound on the whole connection check (Connect), which runs at start.
  std::chrono::milliseconds check_timeout{5000};
  // A request fails once its transfer has moved less than one byte per second over this
  // long (whole seconds; 0 turns the check off).
  std::chrono::seconds stall_timeout{10};
  // Largest PROPFIND answer that is read; larger ones fail.
  std::size_t max_propfind_bytes = 32u << 20;
  // At most one record per this long tells that the server refused the credentials.
  std::chrono::milliseconds refusal_record_every{60000};
};

class WebDavClient final : public FS {
 public:
  explicit WebDavClient(WebDavOptions opts);
  ~WebDavClient() override;
  WebDavClient(const WebDavClient&) = delete;
  WebDavClient& operator=(const WebDavClient&) = delete;

  platform::Result<std::string> Read(std::string_view path) override;
  platform::Result<InfoList> ReadDir(std::string_view path) override;
  StatResult Stat(std::string_view path) override;

  // Sends PROPFIND with Depth 0 to the base URL followed by "/" (authenticated, so that a
  // wrong password shows at start), waiting at most check_timeout. Returns nullptr for a
  // status from 200 to 299, a SourceError "Connect" with the status otherwise (its path is
  // the base URL without user information, ending in "/"), or the transport error.
  platform::Status Connect();

  // Returns the URL a request for path goes to.
  std::string URLFor(std::string_view path) const;
  // The client's request counters.
  const WebDavStats& Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::filesystem

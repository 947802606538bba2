/*
 * Serves files held in memory from a StaticTree, which indexes them by path and keeps the entries
 * of each folder. The handler from FileServer first settles the URL, redirecting to one spelling
 * per file or folder, then passes a file to serveContent or writes a folder listing. serveContent
 * works in a fixed order: content type, choice of stored or coded form with its tag, request
 * conditions, byte ranges, then head and body. A step that answers the request itself ends the
 * sequence, so nothing more is written after it.
 */
#include "http/file_server.h"

#include <optional>
#include <random>

#include <fmt/core.h>

#include "http/coding.h"
#include "http/conditional.h"
#include "internal/sniff.h"
#include "platform/html.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace davsite::platform::http {
namespace {

// The last position in ContentRange is inclusive, hence the - 1: start 0 and length 500 of 1000
// bytes give "bytes 0-499/1000".
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  std::string ContentRange(int64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

enum class RangeStatus { Ok, Invalid, NoOverlap };

// Parses a "Range" header value against a file of the given size.
RangeStatus parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& ranges) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!s.starts_with(kPrefix)) return RangeStatus::Invalid;
  s.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    const auto comma = s.find(',');
    std::string_view ra = TrimBlanks(s.substr(0, comma));
    // Empty elements are skipped, so "bytes=" alone yields Ok with no ranges, and the caller then
    // sends the whole file.
    if (!ra.empty()) {
      const auto dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeStatus::Invalid;
      const std::string_view start = TrimBlanks(ra.substr(0, dash));
      const std::string_view end = TrimBlanks(ra.substr(dash + 1));
      ByteRange r;
      if (start.empty()) {
        if (end.empty() || end[0] == '-') return RangeStatus::Invalid;
        const auto parsed = ParseInt64(end);
        if (!parsed || *parsed < 0) return RangeStatus::Invalid;
        int64_t n = *parsed;
        // Without a start the number counts from the end: "-200" of 1000 bytes gives start 800 and
        // length 200. A count above the size is cut to the whole file, which keeps start from
        // going negative.
        if (n > size) n = size;
        r.start = size - n;
        r.length = size - r.start;
      } else {
        const auto first = ParseInt64(start);
        if (!first || *first < 0) return RangeStatus::Invalid;
        const int64_t i = *first;
        if (i >= size) {
          // A range starting past the end is noted but not refused, since others in the list may
          // still be served. Only when none remains does the result become NoOverlap.
          no_overlap = true;
          goto next;
        }
        r.start = i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          const auto last = ParseInt64(end);
          if (!last || r.start > *last) return RangeStatus::Invalid;
          int64_t e = *last;
          // An end past the file is cut to its last byte: "900-2000" of 1000 bytes becomes 900 to
          // 999, length 100.
          if (e >= size) e = size - 1;
          r.length = e - r.start + 1;
        }
      }
      ranges.push_back(r);
    }
  next:
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (no_overlap && ranges.empty()) return RangeStatus::NoOverlap;
  return RangeStatus::Ok;
}

std::string randomBoundary() {
  // A generator per thread needs no lock. Four numbers give 64 hex digits, cut to 60 to stay
  // within the 70 characters a multipart boundary may have.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:016x}", rng());
  return out.substr(0, 60);
}

// Answers with a redirect to target relative to the current folder, keeping the query.
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.raw_query.empty()) target += "?" + r.raw_query;
  // The target is relative, so the client resolves it against the URL it asked for, and this code
  // need not know of a prefix in front of r.path.
  w.Headers().Set("Location", url::HexEscapeNonASCII(target));
  w.WriteHeader(301);
}

// The form of a file a request gets: its bytes as stored or a coded form of them, with the
// entity tag of that form ("" when the file has none). Adds "Vary" and "Etag".
struct Form {
  Coding coding = Coding::Identity;
  std::string_view bytes;
  std::string etag;
};

Form chooseForm(Header& h, const Request& r, const StaticFile& file) {
  Form f{Coding::Identity, file.bytes, ""};
  // The coded forms are whole files: parts of a file are always parts of its bytes.
  if (!file.br.empty() || !file.gzip.empty()) {
    AddVary(h, "Accept-Encoding");
    if (r.header.Get("Range").empty()) {
      // Offering only the forms that are present keeps Negotiate from picking an empty one. "Vary"
      // was added above even for range requests, because the same URL can still answer others with
      // a coded form.
      f.coding = PreferredCoding(r, {!file.br.empty(), !file.gzip.empty()});
      if (f.coding == Coding::Brotli) f.bytes = file.br;
      if (f.coding == Coding::Gzip) f.bytes = file.gzip;
    }
  }
  if (!file.etag.empty()) {
    // The tag follows the chosen coding, so the conditions are later tested against the form this
    // request would get.
    f.etag = CodedETag(file.etag, f.coding);
    h.Set("Etag", f.etag);
  }
  return f;
}

// Answers 304 or 412 when the request's conditions say so; returns whether it answered.
bool answeredByConditions(ResponseWriter& w, const Request& r, const std::string& etag) {
  // "*" names every file there is, tagged or not.
  if (NotModifiedSince(r, etag) ||
      ((r.method == "GET" || r.method == "HEAD") && TrimBlanks(r.header.Get("If-None-Match")) == "*")) {
    // The separate test for "*" is needed because NotModifiedSince matches nothing when the file
    // has no tag.
    NotModified(w);
    return true;
  }
  if (IfMatchFails(r, etag)) {
    Error(w, "412 precondition failed", 412);
    return true;
  }
  return false;
}

// What goes out: the status, and the bytes: a view of the file's, or, when not empty, the
// multipart body built here.
struct Part {
  int status = 200;
  std::string_view view;
  std::string body;
  // The result may point into body, so it is valid only while this Part lives and is unchanged.
  std::string_view Bytes() const { return body.empty() ? view : std::string_view(body); }
};

// The parts of content that the request's "Range" asks for (all of form when it asks for
// none or its parts add up to more than the file); nullopt once it was answered 416.
std::optional<Part> rangeOf(ResponseWriter& w, const Request& r, std::string_view content, std::string_view form,
                            const std::string& ctype) {
  Part p{200, form, ""};
  const std::string_view range_header = r.header.Get("Range");
  // The mere presence of "If-Range" brings the whole answer; its value is not examined.
  if (range_header.empty() || r.header.Has("If-Range")) return p;
  const auto size = static_cast<int64_t>(content.size());
  std::vector<ByteRange> ranges;
  switch (parseRange(range_header, size, ranges)) {
    case RangeStatus::Invalid: Error(w, "invalid range", 416); return std::nullopt;
    case RangeStatus::NoOverlap:
      w.Headers().Set("Content-Range", fmt::format("bytes */{}", size));
      Error(w, "invalid range: failed to overlap", 416);
      return std::nullopt;
    case RangeStatus::Ok: break;
  }
  int64_t total = 0;
  for (const auto& ra : ranges) total += ra.length;
  // Overlapping ranges could ask for more than the file holds: "0-999,0-999" of 1000 bytes adds up
  // to 2000. The list is then emptied and the whole file goes out with status 200.
  if (total > size) ranges.clear();
  if (ranges.size() == 1) {
    p.status = 206;
    w.Headers().Set("Content-Range", ranges[0].ContentRange(size));
    p.view = content.substr(static_cast<size_t>(ranges[0].start), static_cast<size_t>(ranges[0].length));
  } else if (ranges.size() > 1) {
    p.status = 206;
    const std::string boundary = randomBoundary();
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a later delimiter belongs to the delimiter and not to the bytes of
      // the preceding part, so the first one goes without.
      p.body += i == 0 ? "--" : "\r\n--";
      p.body += boundary;
      p.body += fmt::format("\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n", ranges[i].ContentRange(size), ctype);
      p.body.append(content.substr(static_cast<size_t>(ranges[i].start), static_cast<size_t>(ranges[i].length)));
    }
    p.body += "\r\n--" + boundary + "--\r\n";
    w.Headers().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  return p;
}

void serveContent(ResponseWriter& w, const Request& r, std::string_view name, const StaticFile& file) {
  Header& h = w.Headers();
  if (!h.Has("Content-Type")) {
    std::string ctype = TypeByExtension(name);
    // The type is sniffed from the stored bytes, even if a coded form is sent, because it
    // describes the content after decoding.
    if (ctype.empty()) ctype = DetectContentType(file.bytes);
    h.Set("Content-Type", ctype);
  }
  // Taken before rangeOf, which may replace the header with the multipart type; the head of each
  // part still has to name this one.
  const std::string ctype(h.Get("Content-Type"));
  const Form form = chooseForm(h, r, file);
  if (answeredByConditions(w, r, form.etag)) return;
  // Set only after the conditions have been tested, so that the plain text of a 412 is not
  // labelled as compressed.
  if (form.coding != Coding::Identity) h.Set("Content-Encoding", CodingName(form.coding));
  const std::optional<Part> part = rangeOf(w, r, file.bytes, form.bytes, ctype);
  if (!part) return;
  h.Set("Accept-Ranges", "bytes");
  // The length of the bytes sent; left unset when a "Content-Encoding" came with the headers
  // this handler was given.
  if (form.coding != Coding::Identity || h.Get("Content-Encoding").empty()) {
    // A HEAD request gets this length too, as the body is left out only after the head is written.
    h.Set("Content-Length", std::to_string(part->Bytes().size()));
  }
  w.WriteHeader(part->status);
  if (r.method == "HEAD") return;
  // A part of the file is sent from the tree's own bytes; a multipart body is built here.
  if (part->body.empty()) (void)w.WriteShared(SharedBody{part->view, nullptr});
  else (void)w.Write(part->body);
}

}  // namespace

StaticTree::StaticTree(const std::vector<std::pair<std::string, StaticFile>>& files) {
  // The root exists even in a tree without files, so IsDir("") holds. The tree keeps views of the
  // file bytes, so whoever supplies them must keep them alive as long as the tree.
  dirs_[""];
  for (const auto& [path, data] : files) {
    files_.emplace(path, data);
    std::string_view rest = path;
    std::string parent;
    while (true) {
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) {
        dirs_[parent].emplace_back(rest);
        break;
      }
      // Each turn peels one folder off the path. For "css/a/x.css", the root gets "css/", "css"
      // gets "a/", and "css/a" gets "x.css". The trailing slash is what later tells a folder entry
      // from a file.
      const std::string child =
          parent.empty() ? std::string(rest.substr(0, slash)) : parent + "/" + std::string(rest.substr(0, slash));
      auto& entries = dirs_[parent];
      const std::string entry = std::string(rest.substr(0, slash)) + "/";
      // Every file below a folder passes here, so without this check the folder would be listed
      // once per file.
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
      dirs_[child];
      parent = child;
      rest.remove_prefix(slash + 1);
    }
  }
  for (auto& [dir, entries] : dirs_) {
    std::sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
      // Folders are compared without their slash: "a/" comes before "a.txt" this way, whereas with
      // the slash it would come after, since '/' sorts behind '.'.
      auto strip = [](const std::string& s) {
        return std::string_view(s).substr(0, s.ends_with('/') ? s.size() - 1 : s.size());
      };
      return strip(a) < strip(b);
    });
  }
}

// The pointer leads into the tree and is valid no longer than the tree. A folder path gives
// nullptr, as only files are entered in files_.
const std::string_view* StaticTree::File(std::string_view path) const {
  const StaticFile* file = Entry(path);
  return file == nullptr ? nullptr : &file->bytes;
}

const StaticFile* StaticTree::Entry(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

bool StaticTree::IsDir(std::string_view path) const { return dirs_.find(path) != dirs_.end(); }

std::vector<std::string> StaticTree::List(std::string_view dir) const {
  const auto it = dirs_.find(dir);
  // An unknown folder gives an empty list, just as an empty root does; IsDir tells them apart.
  return it == dirs_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> StaticTree::Walk() const {
  std::vector<std::string> out;
  // Goes depth first in the order of List, so the files of folder "a/" come out before "a.txt".
  // The lambda is held in a std::function so that it can call itself by name.
  std::function<void(const std::string&)> visit = [&](const std::string& dir) {
    for (const std::string& entry : List(dir)) {
      const bool folder = entry.ends_with('/');
      const std::string name = folder ? entry.substr(0, entry.size() - 1) : entry;
      const std::string path = dir.empty() ? name : dir + "/" + name;
      if (folder) visit(path);
      else out.push_back(path);
    }
  };
  visit("");
  return out;
}

Handler FileServer(const StaticTree& tree) {
  // The tree is captured by reference and must outlive the handler.
  return [&tree](ResponseWriter& w, Request& r) {
    std::string upath = r.path;
    if (!upath.starts_with('/')) upath.insert(upath.begin(), '/');
    if (upath.ends_with("/index.html")) {
      // "./" resolves to the folder itself: "/docs/index.html" leads to "/docs/". This happens
      // before any lookup, so it applies whether or not such a file exists.
      localRedirect(w, r, "./");
      return;
    }
    const std::string cleaned = url::Clean(upath);
    const std::string rel = cleaned == "/" ? "" : cleaned.substr(1);
    // Without a slash in rel, rfind returns npos and adding 1 wraps to 0, so base is the whole of
    // rel.
    const std::string base = rel.empty() ? "/" : rel.substr(rel.rfind('/') + 1);
    if (const StaticFile* file = tree.Entry(rel)) {
      if (upath.ends_with('/')) {
        // A file has no trailing slash: "/a/b.txt/" is sent to "../b.txt", which resolves to
        // "/a/b.txt".
        localRedirect(w, r, "../" + base);
        return;
      }
      serveContent(w, r, rel, *file);
      return;
    }
    if (!tree.IsDir(rel)) {
      NotFound(w);
      return;
    }
    if (!upath.ends_with('/')) {
      // From "/docs" the target "docs/" resolves to "/docs/". Without that slash, relative links
      // in the index page or listing would resolve against the parent folder.
      localRedirect(w, r, base + "/");
      return;
    }
    const std::string index = rel.empty() ? "index.html" : rel + "/index.html";
    if (const StaticFile* file = tree.Entry(index)) {
      serveContent(w, r, index, *file);
      return;
    }
    std::string listing = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const std::string& entry : tree.List(rel)) {
      // The link is escaped twice, first as a URL path and then for the HTML attribute; the
      // visible name needs only the second.
      listing += fmt::format("<a href=\"{}\">{}</a>\n", html::Escape(url::EscapePath(entry)), html::Escape(entry));
    }
    listing += "</pre>\n";
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    if (r.method != "HEAD") (void)w.Write(listing);
  };
}

}  // namespace davsite::platform::http

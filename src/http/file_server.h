// A read-only tree of files held in memory, and the handler that serves it.
//
// The handler answers a request for path p with the file at p: content type by extension
// (else sniffed), "Content-Length", "Accept-Ranges: bytes", single and multiple byte ranges
// (206, multipart/byteranges), 416 for unsatisfiable ranges, HEAD without body, 404
// "404 page not found" for a missing entry, 301 redirects for ".../index.html" and for
// folders named without their trailing slash, and an HTML listing for folders. Files carry
// no modification time. A file may come with precompressed forms (brotli, gzip) and an
// entity tag: the form the request's "Accept-Encoding" prefers is sent as it is, with
// "Content-Encoding", its own tag and "Vary: Accept-Encoding"; a range request always gets
// parts of the identity form. "If-None-Match" naming the tag answers 304.
//
// Thread-safety: the tree is immutable after construction; the handler may run on many
// threads at once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/mime.h"

namespace davsite::platform::http {

// One file of a tree: its bytes and, where smaller, its precompressed forms. Every view
// refers to storage that outlives the tree.
struct StaticFile {
  // A file of bytes alone (implicit, so that a tree of plain files is a list of
  // (path, bytes) pairs).
  StaticFile(std::string_view b) : bytes(b) {}
  StaticFile(const std::string& b) : bytes(b) {}
  StaticFile(const char* b) : bytes(b) {}
  StaticFile(std::string_view b, std::string_view brotli, std::string_view gz, std::string_view tag)
      : bytes(b), br(brotli), gzip(gz), etag(tag) {}

  std::string_view bytes;
  std::string_view br;    // the brotli form; empty when there is none
  std::string_view gzip;  // the gzip form; empty when there is none
  std::string_view etag;  // the quoted strong tag of bytes; empty: the file has none
};

class StaticTree {
 public:
  // Builds a tree from (path, file) pairs; paths are relative, "/"-separated, without a
  // leading slash ("css/output.css"). Folders are derived from the paths.
  explicit StaticTree(const std::vector<std::pair<std::string, StaticFile>>& files);

  // Returns the file's bytes, or nullptr when path names no file.
  const std::string_view* File(std::string_view path) const;
  // Returns the file with its forms, or nullptr when path names no file.
  const StaticFile* Entry(std::string_view path) const;
  // Returns true iff path names a folder ("" is the root).
  bool IsDir(std::string_view path) const;
  // Returns the names of a folder's entries in lexical order, folders with a trailing "/".
  std::vector<std::string> List(std::string_view dir) const;
  // Returns every file path, depth first with the entries of each folder in lexical order.
  std::vector<std::string> Walk() const;

 private:
  std::map<std::string, StaticFile, std::less<>> files_;
  std::map<std::string, std::vector<std::string>, std::less<>> dirs_;  // folder -> entries
};

// Returns the handler serving tree (which must outlive it). File bytes go out through
// WriteShared without an owner, so they must stay valid while the server may still be
// sending them: the tree's bytes are meant to be static storage (the embedded files).
Handler FileServer(const StaticTree& tree);

}  // namespace davsite::platform::http

/*
 * Tests a request's conditions against an entity tag and edits the answer's headers to suit. Both
 * tag comparisons run through listMatches, which walks the list once and takes a flag for whether
 * weak tags may match; the tests on a whole request add the method and missing-header cases around
 * it. Nothing is kept between calls.
 */
#include "http/conditional.h"

#include "platform/strings.h"

namespace davsite::platform::http {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The opaque tag without a "W/" prefix ("\"x\"" for "W/\"x\"").
std::string_view opaque(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

// Returns true iff list is "*" or names etag, weakly or strongly compared; "*" needs a
// current representation, which an empty etag says there is none.
bool listMatches(std::string_view list, std::string_view etag, bool weak) {
  if (etag.empty()) return false;
  if (!weak && etag.starts_with("W/")) return false;
  const std::string_view want = opaque(etag);
  std::size_t i = 0;
  while (i < list.size()) {
    if (isSpace(list[i]) || list[i] == ',') {
      ++i;
      continue;
    }
    if (list[i] == '*') return true;
    bool weakTag = false;
    if (list.substr(i).starts_with("W/")) {
      weakTag = true;
      i += 2;
    }
    if (i >= list.size() || list[i] != '"') return false;
    // The tag ends at its closing quote, not at a comma, so a comma inside the quotes is part of
    // the tag. want keeps its quotes as well, so like is compared with like.
    const std::size_t close = list.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    if (list.substr(i, close + 1 - i) == want && (weak || !weakTag)) return true;
    i = close + 1;
  }
  return false;
}

}  // namespace

bool NoneMatch(std::string_view list, std::string_view etag) { return listMatches(list, etag, true); }

bool StrongMatch(std::string_view list, std::string_view etag) { return listMatches(list, etag, false); }

bool IfMatchFails(const Request& r, std::string_view etag) {
  const std::string_view list = TrimBlanks(r.header.Get("If-Match"));
  // A missing or blank header does not fail. "*" is accepted here because StrongMatch would refuse
  // it for an empty etag.
  return !list.empty() && list != "*" && !StrongMatch(list, etag);
}

bool NotModifiedSince(const Request& r, std::string_view etag) {
  // No date is read here in spite of the name; only the tag decides.
  if (r.method != "GET" && r.method != "HEAD") return false;
  const std::string_view list = r.header.Get("If-None-Match");
  return !list.empty() && NoneMatch(list, etag);
}

void NotModified(ResponseWriter& w) {
  Header& h = w.Headers();
  for (std::string_view name :
       {"Content-Type", "Content-Length", "Content-Encoding", "Content-Range", "Accept-Ranges"}) {
    // This must come before WriteHeader: BufferedResponse, for one, copies its headers at that
    // call, and later changes would not reach the answer.
    h.Del(name);
  }
  w.WriteHeader(304);
}

Coding PreferredCoding(const Request& r, Offer offer) {
  const std::optional<std::string_view> accept =
      r.header.Has("Accept-Encoding") ? std::optional(r.header.Get("Accept-Encoding")) : std::nullopt;
  return Negotiate(accept, offer);
}

void AddVary(Header& h, std::string_view token) {
  const std::string_view vary = h.Get("Vary");
  for (std::string_view part : Split(vary, ',')) {
    part = TrimBlanks(part);
    if (EqualFold(part, token) || part == "*") return;
  }
  if (vary.empty()) {
    h.Set("Vary", token);
    return;
  }
  // vary is only a view, so the longer value is built in a string of its own.
  std::string value(vary);
  value += ',';
  value += token;
  h.Set("Vary", value);
}

}  // namespace davsite::platform::http

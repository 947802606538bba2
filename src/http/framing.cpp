#include "http/framing.h"

#include <stdexcept>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "platform/url.h"

namespace davsite::platform::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Parser = bhttp::request_parser<bhttp::string_body>;

// Returns true when the framing of a request's body cannot be trusted: a "Transfer-Encoding"
// other than exactly one "chunked", or any on HTTP/1.0. Such a request is refused whole, so
// that no byte of it can be taken for the start of the next request.
bool badTransferEncoding(const Parser::value_type& msg) {
  const auto [first, last] = msg.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return false;
  if (std::next(first) != last || msg.version() < 11) return true;
  return !beast::iequals(first->value(), "chunked");
}

}  // namespace

bool ParseTarget(std::string_view target, Request& r) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const auto scheme_end = target.find("://") + 3;
    const auto slash = target.find_first_of("/?", scheme_end);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with('?')) return false;
  }
  if (!target.starts_with('/')) return false;
  const auto q = target.find('?');
  r.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.raw_query = std::string(target.substr(q + 1));
  auto decoded = url::PathUnescape(r.raw_path);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  return true;
}

struct Framer::Impl {
  Parser parser;
  Request req;  // path and query, filled when the head is checked
};

Framer::Framer(const FrameLimits& limits) : limits_(limits), impl_(std::make_unique<Impl>()) {
  impl_->parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  impl_->parser.body_limit(limits.body_bytes);
}
Framer::~Framer() = default;
Framer::Framer(Framer&&) noexcept = default;
Framer& Framer::operator=(Framer&&) noexcept = default;

void Framer::refuse(int status) {
  state_ = State::refused;
  refusal_ = status;
}

bool Framer::scanHead(std::string_view b) {
  // A line too long is refused once its bytes are in, without waiting for its end; the
  // first line is the request line.
  const auto tooLong = [this] {
    refuse(lines_ == 0 ? 414 : 431);
    return false;
  };
  // The head as a whole is bounded too, however it arrives: in one piece or in many.
  const auto overLimit = [this](std::size_t end) { return head_taken_ + end > limits_.header_bytes; };
  while (!head_end_seen_) {
    const auto nl = b.find('\n', scanned_);
    if (nl == std::string_view::npos) {
      if (overLimit(b.size())) {
        refuse(431);
        return false;
      }
      scanned_ = b.size();
      // One byte more for a carriage return whose line feed is still to come.
      if (b.size() - line_start_ > limits_.line_bytes + 1) return tooLong();
      return true;
    }
    if (overLimit(nl + 1)) {
      refuse(431);
      return false;
    }
    std::size_t len = nl - line_start_;
    if (len > 0 && b[nl - 1] == '\r') --len;
    if (len > limits_.line_bytes) return tooLong();
    // A field line that goes on over a folded line (obs-fold): the parser joins such lines
    // into one value, while a proxy in front may read the continuation as a field of its
    // own, so a folded head is refused whatever its field. Seen here, line by line, because
    // the parser may have taken the line before the fold in an earlier piece.
    if (lines_ > 0 && len > 0 && (b[line_start_] == ' ' || b[line_start_] == '\t')) {
      refuse(400);
      return false;
    }
    if (len == 0) {
      if (lines_ > 0) head_end_seen_ = true;
    } else if (++lines_ > limits_.fields + 1) {
      refuse(431);
      return false;
    }
    scanned_ = line_start_ = nl + 1;
  }
  return true;
}

bool Framer::checkHead() {
  const auto& msg = impl_->parser.get();
  Request& req = impl_->req;
  bool ok = !badTransferEncoding(msg);
  const std::size_t hosts = msg.count(bhttp::field::host);
  // A second Host leaves the authority open to whichever a proxy in front picked.
  if (hosts > 1 || (msg.version() >= 11 && hosts == 0)) ok = false;
  const std::string_view target(msg.target().data(), msg.target().size());
  if (ok && !(target == "*" && msg.method() == bhttp::verb::options)) ok = ParseTarget(target, req);
  if (!ok) {
    refuse(400);
    return false;
  }
  // The fields as the head gave them. A chunked body's trailer fields, which the parser
  // adds to the same header later, are left out: a trailer could otherwise add a second
  // Host or change a field the head was checked with.
  for (const auto& field : msg) req.header.Add(field.name_string(), field.value());
  return true;
}

std::size_t Framer::Put(std::string_view bytes) {
  Parser& p = impl_->parser;
  const bool in_head = !p.is_header_done();
  if (in_head && !scanHead(bytes)) return 0;
  if (!in_head) state_ = State::more;
  beast::error_code ec;
  std::size_t used = 0;
  try {
    used = p.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  } catch (const std::length_error&) {
    // A field longer than the parser can store.
    refuse(431);
    return 0;
  } catch (...) {
    refuse(400);
    return 0;
  }
  used = std::min(used, bytes.size());
  if (ec == bhttp::error::need_more) {
    ec = {};
  } else if (ec == bhttp::error::header_limit) {
    refuse(431);
    return used;
  } else if (ec == bhttp::error::body_limit) {
    refuse(413);
    return used;
  } else if (ec) {
    refuse(400);
    return used;
  }
  if (in_head) {
    if (!p.is_header_done()) {
      // Whatever the parser took is gone from the caller's bytes: the scan follows.
      head_taken_ += used;
      scanned_ -= std::min(scanned_, used);
      line_start_ -= std::min(line_start_, used);
      return used;
    }
    if (!checkHead()) return used;
    p.eager(true);
    state_ = p.is_done() ? State::done : State::head;
    return used;
  }
  if (p.is_done()) state_ = State::done;
  return used;
}

void Framer::PutEof() {
  Parser& p = impl_->parser;
  if (!p.got_some()) {
    state_ = State::failed;
    return;
  }
  beast::error_code ec;
  p.put_eof(ec);
  state_ = !ec && p.is_done() ? State::done : State::failed;
}

bool Framer::GotSome() const { return impl_->parser.got_some(); }

bool Framer::ExpectsContinue() const {
  const Parser& p = impl_->parser;
  return !p.is_done() && beast::iequals(p.get()[bhttp::field::expect], "100-continue");
}

std::size_t Framer::BodyBytes() const { return impl_->parser.get().body().capacity(); }

bool Framer::KeepAlive() const { return impl_->parser.get().keep_alive(); }

unsigned Framer::Version() const { return impl_->parser.get().version(); }

void Framer::Take(Request& req) {
  auto& msg = impl_->parser.get();
  req = std::move(impl_->req);
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.body = std::move(msg.body());
}

}  // namespace davsite::platform::http

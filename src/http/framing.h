// Framer: reads one HTTP/1.x request out of the bytes of a connection, without any I/O.
//
// The caller keeps the bytes read so far and hands the unread ones to Put as they arrive;
// Put says how many it used, and State what came of them. The head is checked as it
// arrives, before it is parsed whole: a request line longer than `line_bytes` answers 414,
// a field line longer than that or more than `fields` fields 431, a head over
// `header_bytes` 431. Once the head is in, the framing is checked before any byte of the
// body is read: a "Transfer-Encoding" other than exactly one "chunked" (or any on
// HTTP/1.0), a folded field line, a second "Host", no "Host" on HTTP/1.1 or a target that
// is neither an absolute path, an absolute URL nor "*" for OPTIONS answer 400. A body over
// `body_bytes` answers 413. Any other malformed byte answers 400. Each refusal is final:
// the connection is to be closed, since no byte after it can be trusted to start a request.
//
// Thread-safety: a Framer is a plain value used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.h"

namespace davsite::platform::http {

struct FrameLimits {
  std::size_t header_bytes = 32 << 10;  // the whole head, request line included
  std::size_t line_bytes = 8 << 10;     // one line of the head, without its line break
  std::size_t fields = 100;             // field lines of the head
  std::size_t body_bytes = 1 << 20;
};

class Framer {
 public:
  enum class State {
    more,     // the head or the body is not complete: Put more bytes
    head,     // the head is in and passed its checks; Put again for the body
    done,     // the whole request is in: Take it
    refused,  // answer Refusal() and close
    failed,   // the stream ended inside a request, or before one: close quietly
  };

  explicit Framer(const FrameLimits& limits = {});
  ~Framer();
  Framer(Framer&&) noexcept;
  Framer& operator=(Framer&&) noexcept;

  // Parses what it can of the unread bytes and returns how many it used; the caller drops
  // those and keeps the rest for the next call. Stops after the head (State head) and then
  // goes on with the body on the next call. REQUIRES: State() is more or head.
  std::size_t Put(std::string_view bytes);
  // Tells that the peer closed its side: a body that runs to the end of the stream is done,
  // anything else unfinished fails. REQUIRES: State() is more or head.
  void PutEof();
  State state() const { return state_; }
  // The status to answer a refused request with (400, 413, 414 or 431).
  int Refusal() const { return refusal_; }
  // True when any byte of a request arrived.
  bool GotSome() const;
  // True when the head asks for "100-continue" and the body is still to come.
  bool ExpectsContinue() const;
  // Bytes the body holds or has reserved so far (a declared length is reserved at once).
  std::size_t BodyBytes() const;
  // True when the connection may carry another request after this one. REQUIRES: the
  // head is in.
  bool KeepAlive() const;
  // 10 for HTTP/1.0, 11 for HTTP/1.1. REQUIRES: the head is in.
  unsigned Version() const;
  // Moves the request into req: method, target, path and query, header fields and body.
  // REQUIRES: State() is done.
  void Take(Request& req);

 private:
  struct Impl;
  // Scans the head's lines in bytes from where the last call stopped; returns false (and
  // refuses) when one is over a limit or folded.
  bool scanHead(std::string_view bytes);
  // Checks the framing of a head just parsed; returns false (and refuses) when it fails.
  bool checkHead();
  void refuse(int status);

  FrameLimits limits_;
  std::unique_ptr<Impl> impl_;
  State state_ = State::more;
  int refusal_ = 0;
  // The head scan, in offsets of the unread bytes: how far lines were scanned, where the
  // current line starts, and the field lines seen.
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  std::size_t head_taken_ = 0;  // bytes of the head the parser took from earlier calls
  bool head_end_seen_ = false;
};

// Splits a request target into req's path (percent-decoded), raw path and raw query;
// returns false when it is not an absolute path or an absolute http(s) URL.
bool ParseTarget(std::string_view target, Request& req);

}  // namespace davsite::platform::http

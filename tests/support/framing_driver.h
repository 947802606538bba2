// FrameStream: feeds a connection's bytes to request Framers the way the server does,
// arriving in steps of a given size, one Framer per request while the connection is kept
// alive, and says what came of them. For the framing tests and the framing fuzz target.
//
// Thread-safety: a plain function; each call has its own framers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/framing.h"

namespace davsite::testsupport {

// Frames stream arriving in steps of `step` bytes under limits. Returns one line per
// request taken, as describe(const http::Request&) writes it, then how the stream ended
// ("refused 400", "failed", or nothing when the last request closed the connection).
// Calls check(ok, what) with what the framer promises at each step (Put uses no more than
// it is given, the end of the stream settles the request, a refusal is 400, 413, 414 or
// 431); check decides what a broken promise does.
template <typename Describe, typename Check>
std::vector<std::string> FrameStream(std::string_view stream, std::size_t step,
                                     const platform::http::FrameLimits& limits, Describe describe, Check check) {
  using platform::http::Framer;
  std::vector<std::string> out;
  std::string pending;
  std::size_t pos = 0;
  std::size_t offered = std::string::npos;  // pending's size when the framer last saw it
  Framer framer(limits);
  for (;;) {
    using State = Framer::State;
    const State state = framer.state();
    if (state == State::more || state == State::head) {
      if (pos < stream.size()) {
        const std::size_t n = std::min(step, stream.size() - pos);
        pending.append(stream.substr(pos, n));
        pos += n;
      }
      if (pending.size() != offered || (state == State::head && !pending.empty())) {
        const std::size_t used = framer.Put(pending);
        check(used <= pending.size(), "Put uses no more than it is given");
        pending.erase(0, used);
        offered = pending.size();
      } else {
        framer.PutEof();
        check(framer.state() == State::done || framer.state() == State::failed,
              "the end of the stream leaves the request done or failed");
      }
      continue;
    }
    if (state == State::refused) {
      const int status = framer.Refusal();
      check(status == 400 || status == 413 || status == 414 || status == 431, "a refusal is 400, 413, 414 or 431");
      out.push_back("refused " + std::to_string(status));
      return out;
    }
    if (state == State::failed) {
      out.push_back("failed");
      return out;
    }
    const bool keep_alive = framer.KeepAlive();
    platform::http::Request req;
    framer.Take(req);
    out.push_back(describe(req));
    if (!keep_alive) return out;
    framer = Framer(limits);
    offered = std::string::npos;
  }
}

}  // namespace davsite::testsupport

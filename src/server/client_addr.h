// The address of the client a request came from, as the request record names it.
//
// A request that comes straight from a client names it by the connection's peer. A request
// that a trusted proxy passed on names it by what the proxies wrote: X-Forwarded-For, or,
// when that is absent, the "for=" parameters of Forwarded. Each proxy appends the address it
// got the request from, so the list is read from the right and the first address that is not
// a trusted proxy is the client; what lies left of it could have been written by anyone. A
// peer that is not trusted is never believed, whatever headers it sends.
//
// Thread-safety: TrustedProxies is immutable after Parse; its functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "platform/errors.h"

namespace davsite::server {

class TrustedProxies {
 public:
  // Parses a list of addresses and networks ("127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"),
  // separated by commas or spaces. The empty text trusts no proxy.
  static platform::Result<TrustedProxies> Parse(std::string_view text);
  // The loopback networks, 127.0.0.0/8 and ::1: a proxy on the same host.
  static TrustedProxies Loopback();

  // Whether address (IPv4 or IPv6 text) lies in one of the networks.
  bool Contains(std::string_view address) const;

 private:
  struct Network {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    int prefix = 128;
  };
  std::vector<Network> networks_;
};

// The default of TRUSTED_PROXIES.
inline constexpr std::string_view kDefaultTrustedProxies = "127.0.0.0/8,::1";

// Returns the client address of r (see above).
std::string ClientAddress(const platform::http::Request& r, const TrustedProxies& trusted);

}  // namespace davsite::server

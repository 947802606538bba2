/*
 * Decides which address stands for the client of a request. Addresses and networks alike are
 * brought into one 16-byte form, so a single prefix comparison serves IPv4 and IPv6.
 * TrustedProxies::Parse builds the network list once, and Contains tests an address against it.
 * ClientAddress first tests the connection's peer, and only if that is listed does it collect the
 * hops from the headers and walk them from the nearest to the farthest.
 */
#include "server/client_addr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "platform/strings.h"

namespace davsite::server {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

// Parses an IPv4 or IPv6 address into its 16-byte form (IPv4 mapped into IPv6).
std::optional<Bytes> parseAddress(std::string_view text) {
  // INET6_ADDRSTRLEN includes the terminating zero, so any text shorter than it fits buf together
  // with the terminator that inet_pton needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Bytes out{};
  in_addr v4{};
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    // The 0xff pair marks a mapped IPv4 address; its four bytes follow in network order, so
    // prefixes can be compared from the left.
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool isMappedV4(const Bytes& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[static_cast<std::size_t>(i)] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address of a Forwarded "for=" value: quotes, brackets and a port taken off
// ("[2001:db8::1]:4711" gives 2001:db8::1, "192.0.2.1:80" gives 192.0.2.1).
std::string_view forwardedNode(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (!v.empty() && v.front() == '[') {
    // Position 0 is the "[", so the text between the brackets is close - 1 characters long.
    // Whatever follows the "]", such as a port, is dropped.
    const auto close = v.find(']');
    return close == std::string_view::npos ? v : v.substr(1, close - 1);
  }
  // Exactly one colon means IPv4 with a port. Two or more mean an IPv6 address without brackets,
  // which must stay whole.
  if (const auto colon = v.find(':'); colon != std::string_view::npos && v.find(':', colon + 1) == v.npos) {
    return v.substr(0, colon);
  }
  return v;
}

// The hops the proxies wrote, leftmost (farthest) first.
std::vector<std::string> forwardedHops(const platform::http::Request& r) {
  std::vector<std::string> hops;
  for (const std::string& value : r.header.Values("X-Forwarded-For")) {
    for (std::string_view hop : platform::Split(value, ',')) {
      if (!trim(hop).empty()) hops.emplace_back(trim(hop));
    }
  }
  // Forwarded is read only when X-Forwarded-For yields no hop at all; the two lists are never
  // merged, as their relative order would be unknown.
  if (!hops.empty()) return hops;
  for (const std::string& value : r.header.Values("Forwarded")) {
    for (std::string_view element : platform::Split(value, ',')) {
      for (std::string_view pair : platform::Split(element, ';')) {
        pair = trim(pair);
        // The length test skips an empty "for=", and the name matches in any letter case.
        if (pair.size() > 4 && platform::EqualFold(pair.substr(0, 4), "for="))
          hops.emplace_back(forwardedNode(pair.substr(4)));
      }
    }
  }
  return hops;
}

}  // namespace

// One bad item fails the whole list, so a typing error is reported instead of silently narrowing
// or widening it.
platform::Result<TrustedProxies> TrustedProxies::Parse(std::string_view text) {
  TrustedProxies out;
  // The items below are views into this copy, so it has to outlive the loop.
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == ',' || c == '\t') c = ' ';
  }
  for (std::string_view item : platform::Split(spaced, ' ')) {
    if (item.empty()) continue;
    std::string_view addr = item;
    std::optional<int> prefix;
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
      addr = item.substr(0, slash);
      const std::string_view bits = item.substr(slash + 1);
      int n = -1;
      auto [ptr, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
      if (ec != std::errc() || ptr != bits.data() + bits.size() || bits.empty()) n = -1;
      prefix = n;
    }
    const auto bytes = parseAddress(addr);
    // The spelling decides: a mapped address written with colons counts as IPv6, and its prefix
    // then runs over all 128 bits.
    const bool v4 = bytes && isMappedV4(*bytes) && addr.find(':') == std::string_view::npos;
    const int max = v4 ? 32 : 128;
    if (!bytes || (prefix && (*prefix < 0 || *prefix > max))) {
      return std::unexpected(platform::Errorf(
          "invalid proxy \"{}\": want an IP address or a network such as 10.0.0.0/8 or fd00::/8", item));
    }
    out.networks_.push_back({*bytes, v4 ? 96 + prefix.value_or(32) : prefix.value_or(128)});
  }
  return out;
}

// Dereferences without a check, which holds because the constant parses; a changed default must
// still be valid for Parse.
TrustedProxies TrustedProxies::Loopback() { return *Parse(kDefaultTrustedProxies); }

bool TrustedProxies::Contains(std::string_view address) const {
  const auto bytes = parseAddress(address);
  if (!bytes) return false;
  for (const Network& n : networks_) {
    const int whole = n.prefix / 8;
    const int rest = n.prefix % 8;
    if (std::memcmp(bytes->data(), n.bytes.data(), static_cast<std::size_t>(whole)) != 0) continue;
    // Has to come before the masked comparison: a prefix of 128 gives whole = 16, one past the
    // last byte.
    if (rest == 0) return true;
    // For an IPv4 /12 the stored prefix is 108, so whole is 13, rest is 4 and the mask is 0xf0.
    // Both sides are masked, so host bits set in a configured network do not matter.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    if (((*bytes)[static_cast<std::size_t>(whole)] & mask) == (n.bytes[static_cast<std::size_t>(whole)] & mask)) {
      return true;
    }
  }
  return false;
}

std::string ClientAddress(const platform::http::Request& r, const TrustedProxies& trusted) {
  // Returns before any header is read, so a peer outside the list cannot influence the result.
  if (!trusted.Contains(r.remote_addr)) return r.remote_addr;
  const std::vector<std::string> hops = forwardedHops(r);
  std::string_view client = r.remote_addr;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // A hop that is no address (Forwarded's "unknown", an obfuscated name) cannot be
    // checked: the nearest known hop stands for the client.
    if (!parseAddress(*it)) break;
    // Assigned before the test, so when every hop is in the list the leftmost one is returned, not
    // the peer.
    client = *it;
    if (!trusted.Contains(*it)) break;
  }
  // client may point into hops, which ends with this function, so the text is copied out.
  return std::string(client);
}

}  // namespace davsite::server

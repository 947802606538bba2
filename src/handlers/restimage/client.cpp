#include "internal/client.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace davsite::restimage {
namespace {

// addr in the form it is counted under: an IPv6 address as its /64 prefix.
std::string counted(std::string_view addr) {
  std::array<unsigned char, 16> v6{};
  const std::string text(addr);
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return text;
  if (text.starts_with("::ffff:") && text.find('.') != std::string::npos) return text.substr(7);  // IPv4-mapped
  char out[INET6_ADDRSTRLEN] = {};
  std::fill(v6.begin() + 8, v6.end(), 0);
  if (inet_ntop(AF_INET6, v6.data(), out, sizeof out) == nullptr) return text;
  return std::string(out) + "/64";
}

}  // namespace

std::string ClientOf(const platform::http::Request& r) {
  return counted(r.client_addr.empty() ? r.remote_addr : r.client_addr);
}

}  // namespace davsite::restimage

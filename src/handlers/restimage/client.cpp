#include "internal/client.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace davsite::restimage {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isLoopback(std::string_view addr) {
  return addr.starts_with("127.") || addr == "::1" || addr.starts_with("::ffff:127.");
}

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
  std::string_view client = r.remote_addr;
  std::string forwarded;
  if (isLoopback(client)) {
    const auto values = r.header.Values("X-Forwarded-For");
    if (!values.empty()) {
      forwarded = values.back();
      std::string_view last = forwarded;
      if (const auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
      if (!trim(last).empty()) client = trim(last);
    }
  }
  return counted(client);
}

}  // namespace davsite::restimage
